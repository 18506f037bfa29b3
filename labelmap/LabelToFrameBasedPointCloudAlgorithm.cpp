/*
 * Traces the borders between 0 and non-zero pixels in every frame of a label sequence and gathers
 * thinned-out border points into one point cloud tied to the tracked sequence. Points and frame
 * indices grow in step, entry by entry, and are moved into the cloud only after every frame has
 * passed its checks. The result then waits in the algorithm until takeOutput hands it over.
 */
#include "labelmap/LabelToFrameBasedPointCloudAlgorithm.h"

#include "graph/MarchingSquares.h"
#include "sdk/core/Log.h"
#include "sdk/lib/image/SharedImageSet.h"

namespace Quorvane
{
	namespace
	{
		constexpr const char* labelToFrameBasedPointCloudCategory = "LabelToFrameBasedPointCloudAlgorithm";
	}

	LabelToFrameBasedPointCloudAlgorithm::LabelToFrameBasedPointCloudAlgorithm(SharedImageSet* labelMap,
																			   TrackedSharedImageSet* trackedImages)
		: m_labelMap(labelMap)
		, m_trackedImages(trackedImages)
	{
	}

	LabelToFrameBasedPointCloudAlgorithm::~LabelToFrameBasedPointCloudAlgorithm() = default;

	bool LabelToFrameBasedPointCloudAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 2)
			return false;
		const auto sets = data.getImages(Data::IMAGE_SEQUENCE, Data::NONE);
		if (sets.size() != 2)
			return false;
		SharedImageSet* labelMap = nullptr;
		TrackedSharedImageSet* tracked = nullptr;
		for (SharedImageSet* set : sets)
		{
			// The two tests are independent, so one set can fill both roles; where both sets
			// qualify for a role, the later one takes it.
			if (set->modality() == Data::LABEL)
				labelMap = set;
			if (auto* t = dynamic_cast<TrackedSharedImageSet*>(set))
				tracked = t;
		}
		if (!labelMap || !tracked)
			return false;
		if (algorithm)
			*algorithm = new LabelToFrameBasedPointCloudAlgorithm(labelMap, tracked);
		return true;
	}

	void LabelToFrameBasedPointCloudAlgorithm::compute()
	{
		// Error is set first so that an early return without a status of its own reports failure.
		setStatus(Error);
		if (!m_labelMap || !m_trackedImages || m_trackedImages->size() != m_labelMap->size())
		{
			setStatus(InvalidInput);
			QV_LOG(Log::Error, labelToFrameBasedPointCloudCategory,
				   "Different sizes of tracked shared image set and labelmap");
			return;
		}
		// The step is the increment of the point loop below, which would not advance with 0.
		const int step = p_resamplingStrength.value;
		if (step <= 0)
		{
			QV_LOG(Log::Error, labelToFrameBasedPointCloudCategory, "Invalid parameter");
			return;
		}
		std::vector<Eigen::Vector3d> points;
		std::vector<std::uint64_t> frameIndices;
		for (int i = 0; i < m_labelMap->size(); ++i)
		{
			const MemImage* mem = m_labelMap->mem(i);
			if (!mem || mem->type() != PixelType::UByte)
			{
				setStatus(InvalidInput);
				QV_LOG(Log::Error, labelToFrameBasedPointCloudCategory,
					   "Unexpected encoding of the label. Could not compute. Consider generalizing the algorithm.");
				return;
			}
			const int w = mem->width();
			const int h = mem->height();
			const Eigen::Vector2d spacing = mem->spacing().head<2>();
			// The origin lies half the distance between the first and last pixel centres before
			// zero, which centres the frame: a width of 4 at spacing 1 gives -1.5.
			const Eigen::Vector2d origin(-spacing.x() * (w / 2.0 - 0.5), -spacing.y() * (h / 2.0 - 0.5));
			// Channel 0 of the first slice: the traced lines separate 0 from every label.
			std::vector<unsigned char> values(size_t(w) * size_t(h));
			for (int y = 0; y < h; ++y)
				for (int x = 0; x < w; ++x)
					values[size_t(y) * size_t(w) + size_t(x)] =
						static_cast<const unsigned char*>(mem->pointer())[mem->index(x, y, 0)];
			std::vector<MarchingSquares::Polyline> polylines;
			// With unsigned bytes, 0.5 parts 0 from 1 and above, so touching labels such as 1 and
			// 2 share one outline with no line between them.
			MarchingSquares().run<const unsigned char>(values.data(), w, h, 0.5, polylines, origin, spacing);
			for (const auto& line : polylines)
				for (size_t k = 0; k < line.size(); k += size_t(step))
				{
					points.emplace_back(line[k].x(), line[k].y(), 0.0);
					frameIndices.push_back(std::uint64_t(i));
				}
		}
		m_output = std::make_unique<FrameBasedPointCloud>(std::vector<const TrackedSharedImageSet*>{m_trackedImages},
														  std::move(frameIndices), std::move(points), std::string());
		m_output->setName(p_name.value);
		setStatus(Success);
	}

	OwningDataList LabelToFrameBasedPointCloudAlgorithm::takeOutput()
	{
		// The move leaves m_output null until the next successful compute().
		return OwningDataList(std::unique_ptr<Data>(std::move(m_output)));
	}
}
