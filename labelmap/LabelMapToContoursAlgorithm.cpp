/*
 * Turns the regions of chosen label values into closed spline outlines and can paint the stored
 * contours back into the pixels. compute() settles the frame range, traces it with traceFrames,
 * swaps the new outlines for the earlier ones in the target's contour component, and then lets
 * mergeContoursAndApply rewrite each frame. Tracing comes before any change, so a run that finds
 * nothing leaves pixels and stored contours as they were. The component owns the contours while
 * m_createdContours only points into it, so a pointer has to leave that list before its contour is
 * erased. The creation mode set while tracing later tells traced outlines from all other contours.
 */
#include "labelmap/LabelMapToContoursAlgorithm.h"

#include "graph/MarchingSquares.h"
#include "labelmap/ContoursStorageComponent.h"
#include "labelmap/OutlineRegion.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/gl/GlSpline.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/geometry/Spline.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <unordered_set>

namespace Quorvane
{
	namespace
	{
		constexpr const char* labelMapToContoursAlgorithmCategory = "LabelMapToContoursAlgorithm";
	}

	LabelMapToContoursAlgorithm::LabelMapToContoursAlgorithm(SharedImageSet* labelMap)
		: m_labelMap(labelMap)
	{
	}

	LabelMapToContoursAlgorithm::~LabelMapToContoursAlgorithm() = default;

	// With a null `algorithm` this is only a test; otherwise the caller receives an object made
	// with new.
	bool LabelMapToContoursAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		auto* set = dynamic_cast<SharedImageSet*>(data.get(0));
		if (!set || set->modality() != Data::LABEL || (set->kind() != Data::IMAGE && set->kind() != Data::IMAGE_SEQUENCE))
			return false;
		if (algorithm)
			*algorithm = new LabelMapToContoursAlgorithm(set);
		return true;
	}

	std::vector<Seg::Contour> LabelMapToContoursAlgorithm::createContoursFromLabelMap(
		const SharedImageSet& labelMap, std::pair<int, int> frames, const std::vector<unsigned char>& labelValues)
	{
		int lastTraced = 0;
		return traceFrames(labelMap, frames, labelValues, lastTraced);
	}

	std::vector<Seg::Contour> LabelMapToContoursAlgorithm::traceFrames(const SharedImageSet& labelMap, std::pair<int, int> frames,
																	   const std::vector<unsigned char>& labelValues, int& lastTraced)
	{
		const auto [first, last] = frames;
		// A step per label of each frame: a single frame of several labels moves the bar too.
		const int nonzeroLabels = int(std::count_if(labelValues.begin(), labelValues.end(), [](unsigned char v) { return v != 0; }));
		// Frames 2 to 4 with the values {0, 1, 3} give 3 * 2 = 6 steps, as value 0 is never
		// traced. The max keeps an inverted range from giving a negative total.
		Progress::Task task(progress(), std::max(0, last - first + 1) * nonzeroLabels, "Generating Contours..");
		std::vector<Seg::Contour> contours;
		// One before the first frame, so that a cancel before any tracing leaves compute() an
		// empty range of frames to replace.
		lastTraced = first - 1;
		for (int i = first; i <= last; ++i)
		{
			// Cancelling is looked at between frames only: a frame is traced for all its labels or
			// not at all, and the contours found so far are still returned.
			if (task.wasCanceled())
				break;
			// Set before the type check below, so a frame skipped there counts as traced too.
			lastTraced = i;
			const MemImage* frame = labelMap.mem(i);
			if (!frame || frame->type() != PixelType::UByte)
				continue;
			const int w = frame->width();
			const int h = frame->height();
			const Eigen::Vector2d spacing = frame->descriptor().spacing.head<2>();
			// The mask has a ring of background around the frame, so that the outline of a region
			// reaching the frame's border runs round it, closed, instead of ending there. Its first
			// element lies one pixel before the frame's first pixel.
			const int paddedWidth = w + 2;
			// The frame's centre is the origin of the contour coordinates. With w = 4 and a
			// spacing of 1 the mask starts at -2.5, which puts the frame's pixel centres at -1.5,
			// -0.5, 0.5 and 1.5.
			const Eigen::Vector2d origin(-spacing.x() * (w / 2.0 + 0.5), -spacing.y() * (h / 2.0 + 0.5));
			const auto* values = static_cast<const unsigned char*>(frame->pointer());
			// One mask serves all labels of the frame: each label overwrites the whole inner part,
			// and the ring is never written and stays 0.
			std::vector<unsigned char> mask(size_t(paddedWidth) * size_t(h + 2), 0);
			for (unsigned char v : labelValues)
			{
				if (v == 0)
					continue;
				// Pixel (x, y) goes to mask element (x + 1, y + 1). With w = 4 the padded width is
				// 6, so pixel (0, 0) lands at index 1 * 6 + 1 = 7.
				for (int y = 0; y < h; ++y)
					for (int x = 0; x < w; ++x)
						mask[size_t(y + 1) * size_t(paddedWidth) + size_t(x + 1)] = values[frame->index(x, y)] == v ? 1 : 0;
				std::vector<MarchingSquares::Polyline> polylines;
				// The mask holds only 0 and 1, so the level 0.5 separates the label from
				// everything else, other labels included.
				MarchingSquares().run<const unsigned char>(mask.data(), paddedWidth, h + 2, 0.5, polylines, origin, spacing);
				for (const auto& line : polylines)
				{
					std::vector<Eigen::Vector3d> points;
					points.reserve(line.size());
					for (const auto& p : line)
						points.emplace_back(p.x(), p.y(), 0.0);
					// A polyline for which no closed spline can be made is dropped without failing
					// the run.
					auto approximation = Spline(std::move(points)).getApproximateClosedSpline(p_skipFactor.value, p_refine.value);
					if (!approximation)
						continue;
					Seg::Contour contour;
					contour.points = approximation->points();
					contour.labelValue = v;
					contour.frame = i;
					contour.type = Seg::Contour::Type::ClosedSpline;
					// This mark decides the contour's later treatment: compute() replaces only
					// contours that carry it, and mergeContoursAndApply lets only them bound
					// holes.
					contour.creationMode = Flags<Seg::Contour::CreationMode>::fromBits(Seg::Contour::tracedFromLabelMap);
					QV_LOG(Log::Info, labelMapToContoursAlgorithmCategory, "Contour with " + std::to_string(contour.points.size()) + " points was created.");
					contours.push_back(std::move(contour));
				}
				task.incrementStep();
			}
		}
		QV_LOG(Log::Results, labelMapToContoursAlgorithmCategory, std::to_string(contours.size()) + " contours were created.");
		return contours;
	}

	// Works in two passes: first all elements of the described labels are cleared, then the
	// insides are written. Clearing label by label instead would wipe nothing of another label,
	// but the write order below must still run from small to large values.
	void LabelMapToContoursAlgorithm::mergeContoursAndApply(const std::vector<const Seg::Contour*>& contours,
															TypedImage<unsigned char>& frame, const SharedImageSet& labelMap)
	{
		if (contours.empty())
			return;
		const long long n = (long long)frame.elementCount();
		// The outlines traced from a label map bound its regions and their holes (OutlineRegion);
		// every other contour adds its inside to its label: a closed one drawn by hand is filled
		// whatever other contours of its label say, an open one paints a band. Each inside is kept
		// over its own box only, so that many small contours on a large frame cost little.
		struct LabelInsides
		{
			std::vector<Seg::ContourInside> outlines;
			std::vector<Seg::ContourInside> others;
		};
		// Iterating a std::map goes through the keys in ascending order, and the writing loop at
		// the end relies on this to let the larger label win.
		std::map<int, LabelInsides> labels;
		for (const Seg::Contour* contour : contours)
		{
			// 0 is the background and 255 the largest value a pixel can hold; the limits also keep
			// the index into `described` within its 256 entries.
			if (contour->labelValue < 1 || contour->labelValue > 255)
				continue;
			std::optional<Seg::ContourInside> inside = contour->inside(labelMap);
			// The width is compared as well as the element count, because a 4 x 6 grid has the
			// same 24 elements as a 6 x 4 frame.
			if (!inside || inside->gridWidth != size_t(frame.width()) || (long long)(inside->gridWidth * inside->gridRows) != n)
			{
				QV_LOG(Log::Error, labelMapToContoursAlgorithmCategory, "A contour does not fit the frame it belongs to; it is left out");
				continue;
			}
			LabelInsides& label = labels[contour->labelValue];
			// The bits have to match exactly: a contour with any further creation bit set goes to
			// the others and is filled.
			if (!contour->isOpen() && contour->creationMode.bits() == Seg::Contour::tracedFromLabelMap)
				label.outlines.push_back(std::move(*inside));
			else
				label.others.push_back(std::move(*inside));
		}
		// When every contour was left out, the frame is not cleared either.
		if (labels.empty())
			return;

		// Labels that contours describe leave the elements no contour of theirs covers; then each
		// label, from the smallest up, writes where its contours describe it, so that where they
		// overlap the larger label wins.
		std::array<bool, 256> described{};
		for (const auto& entry : labels)
			described[size_t(entry.first)] = true;
		// Each iteration of the loop below reads and writes element k alone, so the threads share
		// no element. Background stays untouched, since described[0] is never set.
		unsigned char* out = frame.pointer();
#pragma omp parallel for schedule(static) if (n > kParallelElements)
		for (long long k = 0; k < n; ++k)
			if (described[out[k]])
				out[k] = 0;
		const size_t width = size_t(frame.width());
		// Copies a box into the frame. With a frame width of 10, x0 = 2 and y0 = 3, row 1 of the
		// box starts at element (3 + 1) * 10 + 2 = 42. Elements of the box that are not 1 leave
		// the frame as it is, so boxes may overlap.
		auto write = [&](const Seg::ContourInside& inside, unsigned char value)
		{
			for (size_t y = 0; y < inside.rows; ++y)
			{
				const unsigned char* in = inside.pixels.data() + y * inside.width;
				unsigned char* row = out + (inside.y0 + y) * width + inside.x0;
				for (size_t x = 0; x < inside.width; ++x)
					if (in[x] == 1)
						row[x] = value;
			}
		};
		for (auto& [value, insides] : labels)
		{
			// The traced outlines of a label have to be combined in one call, since a hole shows
			// only when its outline is seen together with the one around it. The others are
			// written afterwards and can therefore fill such a hole.
			std::vector<const Seg::ContourInside*> outlines;
			for (const Seg::ContourInside& outline : insides.outlines)
				outlines.push_back(&outline);
			write(Seg::outlineRegion(outlines), (unsigned char)value);
			for (const Seg::ContourInside& other : insides.others)
				write(other, (unsigned char)value);
			// Frees this label's pixel boxes before the next label is handled; the pointers in
			// `outlines` are not used after this.
			insides = {};
		}
	}

	void LabelMapToContoursAlgorithm::compute()
	{
		// Failure is the starting state, so an early return below reports an error unless it sets
		// another status.
		setStatus(Error);
		if (!m_labelMap)
		{
			QV_LOG(Log::Error, labelMapToContoursAlgorithmCategory, "No label map was given.");
			return;
		}
		const std::vector<unsigned char>& labelValues = p_labelValues.value;
		if (labelValues.empty())
		{
			QV_LOG(Log::Error, labelMapToContoursAlgorithmCategory, "At least one label value needs to be set.");
			setStatus(InvalidInput);
			return;
		}
		int b = p_framesBegin.value;
		int e = p_framesEnd.value;
		// The default of -1, or an end before the begin, means no explicit range. The selection
		// then gives its first to last frame, including any unselected ones between them.
		if (b < 0 || e < b)
		{
			const Selection& selection = m_labelMap->selection();
			if (!selection.isEmpty())
			{
				b = selection.firstSelected();
				e = selection.lastSelected();
			}
			else
				b = e = m_labelMap->focusedIndex();
		}
		// An explicit range reaches this check as it was given, so an end past the last frame is
		// refused here rather than shortened.
		if (b < 0 || e >= m_labelMap->size() || e < b)
		{
			QV_LOG(Log::Error, labelMapToContoursAlgorithmCategory,
				   "The frame range " + std::to_string(b) + " to " + std::to_string(e) + " lies outside the label map's " +
					   std::to_string(m_labelMap->size()) + " frames.");
			return;
		}
		// Contours describe 2D frames; tracing a volume's first slice and rewriting the whole
		// volume from it would clear every other slice.
		for (int i = b; i <= e; ++i)
			if (const Image* image = m_labelMap->img(i); image && image->slices() > 1)
			{
				QV_LOG(Log::Error, labelMapToContoursAlgorithmCategory,
					   "Frame " + std::to_string(i) + " is a volume of " + std::to_string(image->slices()) +
						   " slices; contours can only be made from 2D label maps.");
				return;
			}
		if (p_skipFactor.value < 1)
			p_skipFactor.setValue(1);

		int lastTraced = b - 1;
		std::vector<Seg::Contour> contours = traceFrames(*m_labelMap, {b, e}, labelValues, lastTraced);
		// Returning here keeps the outlines of earlier runs, even for labels that are no longer
		// present in the frames.
		if (contours.empty())
		{
			QV_LOG(Log::Error, labelMapToContoursAlgorithmCategory,
				   "No contours could be created. Did you choose appropriate label values? Is the skip factor too high?");
			return;
		}

		SharedImageSet* target = m_labelMap;
		if (p_createNewImage.value)
		{
			m_outputLabelMap = m_labelMap->clone();
			if (!m_outputLabelMap)
			{
				QV_LOG(Log::Error, labelMapToContoursAlgorithmCategory, "The label map could not be copied.");
				return;
			}
			target = m_outputLabelMap.get();
		}
		auto& component = target->components().getOrCreate<Seg::ContoursStorageComponent>();
		if (labelValues.size() != p_labelNames.value.size())
		{
			QV_LOG(Log::Error, labelMapToContoursAlgorithmCategory, "Inconsistent parameters. The label values and label names are of different sizes.");
			return;
		}
		// Names and values are paired by position, which is why their counts have to agree.
		std::map<int, std::string> names;
		for (size_t i = 0; i < labelValues.size(); ++i)
			names[labelValues[i]] = p_labelNames.value[i];

		// The new outlines of the traced labels and frames replace those traced there before, by this
		// run or another: stored twice, an outline would describe its region twice.
		// One pass over each frame's list and one over the created contours, however many go.
		auto replaced = [&](const std::unique_ptr<Seg::Contour>& old)
		{
			// Contours drawn by hand, and traced ones of other label values, do not match and stay
			// stored.
			return old->creationMode.bits() == Seg::Contour::tracedFromLabelMap &&
				   std::find(labelValues.begin(), labelValues.end(), old->labelValue) != labelValues.end();
		};
		// The order matters: collect the contours that will go, drop the pointers to them from
		// m_createdContours, and only then erase them. Erasing destroys them and would leave those
		// pointers dangling.
		std::unordered_set<const Seg::Contour*> gone;
		// Frames after lastTraced were not reached because of a cancel and keep their old
		// outlines, having no new ones to take their place.
		for (int i = b; i <= lastTraced && i < component.frameCount(); ++i)
			for (const auto& old : component.contours(i))
				if (replaced(old))
					gone.insert(old.get());
		m_createdContours.erase(std::remove_if(m_createdContours.begin(), m_createdContours.end(),
											   [&](const Seg::Contour* c) { return gone.count(c) > 0; }),
								m_createdContours.end());
		for (int i = b; i <= lastTraced && i < component.frameCount(); ++i)
		{
			auto& stored = component.contours(i);
			stored.erase(std::remove_if(stored.begin(), stored.end(), replaced), stored.end());
		}

		m_annotations.clear();
		for (Seg::Contour& contour : contours)
		{
			contour.name = names[contour.labelValue];
			if (p_annotationMode.value)
			{
				auto* spline = new GlSpline(contour.points, true);
				spline->setName(contour.name);
				spline->setLineWidth(3.0);
				auto* manipulator = new PointBasedAnnotationManipulator(spline, PointBasedAnnotationManipulator::Edit);
				m_annotations.push_back(std::make_unique<InteractiveObject>(spline, manipulator, true));
			}
			// The frame number is read before the move, as the contour should not be relied on
			// afterwards.
			const int frame = contour.frame;
			const int index = component.add(std::move(contour));
			// The component holds each contour by unique_ptr, so this pointer stays good when its
			// list grows.
			m_createdContours.push_back(component.contours(frame)[size_t(index)].get());
		}

		if (p_reapplySegmentation.value)
		{
			Progress::Task task(progress(), e - b + 1, "Applying contours to labelmap..");
			for (int i = b; i <= e; ++i)
			{
				if (task.wasCanceled())
					break;
				MemImage* frame = target->mem(i);
				if (!frame || frame->type() != PixelType::UByte)
					continue;
				// All contours stored for the frame take part, not just those of this run, so
				// hand-drawn ones are painted too. A frame without contours keeps its pixels.
				std::vector<const Seg::Contour*> frameContours;
				for (const auto& contour : component.contours(i))
					frameContours.push_back(contour.get());
				// The contours are rasterised on this frame's own grid.
				const SharedImageSet frameSet(target->getShared(i));
				mergeContoursAndApply(frameContours, *static_cast<TypedImage<unsigned char>*>(frame), frameSet);
				target->get(i)->setDirtyMem();
				task.incrementStep();
			}
		}
		// A cancelled run that created at least one contour gets here as well.
		setStatus(Success);
	}

	OwningDataList LabelMapToContoursAlgorithm::takeOutput()
	{
		// Without a copy the contours went into the input label map, which the caller already has.
		if (!p_createNewImage.value)
			return OwningDataList();
		return OwningDataList(std::unique_ptr<Data>(std::move(m_outputLabelMap)));
	}

	std::vector<std::unique_ptr<InteractiveObject>> LabelMapToContoursAlgorithm::outputAnnotations()
	{
		return std::move(m_annotations);
	}

	std::vector<Seg::Contour*> LabelMapToContoursAlgorithm::takeContours()
	{
		// The list is left empty, but the component still owns the contours: the pointers hold
		// only as long as the contours stay stored there.
		return std::exchange(m_createdContours, {});
	}
}
