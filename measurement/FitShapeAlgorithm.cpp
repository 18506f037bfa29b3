/*
 * Builds one segmented structure from a label map's frame and reports the outcome as a status. The
 * input checks come first, then shapeType picks the class to construct, and the structure itself
 * tells whether the fit worked. Rejected input leaves the previous structure in place, whereas a
 * failed fit replaces it, so a non-null structure() does not imply success.
 */
#include "measurement/FitShapeAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

namespace Quorvane
{
	FitShapeAlgorithm::FitShapeAlgorithm(SharedImageSet* labels)
		: m_labels(labels)
	{
		label.setLabel("Label");
		label.setRange(0, 255);
		shapeType.setLabel("Shape");
		shapeType.setAttribute("values", "Blob, Line 2D, Ellipse Section");
		shapeType.paramType = PropertiesDetail::ParamType::Enumeration;
		margin.setLabel("Margin");
		margin.setAttribute("suffix", "mm");
		margin.setAttribute("step", "0.25");
	}

	FitShapeAlgorithm::~FitShapeAlgorithm() = default;

	bool FitShapeAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* set = data.getImage(Data::IMAGE, Data::LABEL);
		if (!set)
			return false;
		// A null algorithm pointer asks only whether the data fits; nothing is created then.
		if (algorithm)
			*algorithm = new FitShapeAlgorithm(set);
		return true;
	}

	void FitShapeAlgorithm::compute()
	{
		const SharedImage* frame = m_labels ? m_labels->get(-1) : nullptr;
		if (!frame)
		{
			QV_LOG(Log::Error, "FitShapeAlgorithm", "The label map has no frame");
			setStatus(IncompleteInput);
			return;
		}
		// A null mem() ends up here too, since casting a null pointer gives null.
		if (!dynamic_cast<const TypedImage<unsigned char>*>(frame->mem()))
		{
			QV_LOG(Log::Error, "FitShapeAlgorithm", "The label map's frame holds no unsigned 8-bit pixels in memory");
			setStatus(InvalidInput);
			return;
		}
		std::unique_ptr<Seg::SegmentedStructure> built;
		switch (shapeType.value)
		{
		case Blob: built = std::make_unique<Seg::SegmentedBlob>(frame, label.value); break;
		case Line2D: built = std::make_unique<Seg::SegmentedLine2DStructure>(frame, label.value, margin.value); break;
		case EllipseSection:
			built = std::make_unique<Seg::SegmentedEllipseStructure>(frame, label.value, margin.value);
			break;
		default:
			// An unknown shape builds nothing: that is a rejected input, never the old result's status.
			QV_LOG(Log::Error, "FitShapeAlgorithm",
				   "Unknown shape type " + std::to_string(int(shapeType.value)) + "; expected 0, 1 or 2");
			setStatus(InvalidInput);
			return;
		}
		// Stored before the check, so a failed structure stays available and its failure() text
		// can be logged below.
		m_structure = std::move(built);
		if (!m_structure->isOk())
		{
			// Indexed by shapeType, so the order must follow the enum; the default case has
			// already turned away other values.
			static const char* const shapeNames[] = {"a blob", "a line", "an ellipse section"};
			QV_LOG(Log::Error, "FitShapeAlgorithm",
				   std::string("Cannot fit ") + shapeNames[shapeType.value] + " to label " +
					   std::to_string(int(label.value)) + ": " + m_structure->failure());
			setStatus(Error);
			return;
		}
		setStatus(Success);
	}
}
