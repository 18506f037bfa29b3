#pragma once
// "ML.LocalizeSegment": finds an object with a low-resolution model and segments it with a
// high-resolution one. The low-resolution model ("lowResNetPath", a model configuration whose
// "inputSize" sets its grid) runs on a downsampled copy; its foreground (labels above 0, see
// ModelLabels.h: a one-channel model gives the object's probability) is placed by a box per axis
// between the "percentile" and 1 − "percentile" quantiles of the foreground positions (a
// fraction, 0 ≤ p < 0.5, leaving stray detections out). The box then grows over all foreground
// that touches it, so that it holds the whole found object, and is widened by a tenth of its
// extent on each side. The high-resolution model ("highResNetPath") runs on that crop of the
// image, and its labels fill a label map on the image's grid, 0 outside the box.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"

#include <Eigen/Geometry>

#include <memory>
#include <optional>
#include <string>

namespace Quorvane
{
	class MemImage;
	class SharedImageSet;
}

namespace Quorvane::ML
{
	class LocalizeSegmentAlgorithm : public Algorithm
	{
	public:
		explicit LocalizeSegmentAlgorithm(const SharedImageSet* image);
		~LocalizeSegmentAlgorithm() override;

		/// Exactly one image set with at least one frame.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void compute() override;
		OwningDataList takeOutput() override;

		/// The box (pixel indices, corners included) between the `fraction` and 1 − `fraction`
		/// quantiles of the non-zero voxels of a one-channel label frame, grown over every non-zero
		/// voxel that touches it (faces, edges or corners), widened by a tenth of its extent per
		/// side and clipped to the frame; nothing without foreground.
		static std::optional<Eigen::AlignedBox3i> objectBox(const MemImage& labels, double fraction);

		Parameter<std::string> lowResNetPath{"lowResNetPath", std::string(), this};
		Parameter<std::string> highResNetPath{"highResNetPath", std::string(), this};
		Parameter<double> percentile{"percentile", 0.05, this};

	private:
		bool fail(int status, const std::string& message);

		const SharedImageSet* m_image;
		std::unique_ptr<SharedImageSet> m_output;
	};
}
