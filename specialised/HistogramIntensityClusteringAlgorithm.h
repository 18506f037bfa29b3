#pragma once
// Splits the intensity range of an image into classes at the significant valleys of its
// histogram and writes an unsigned 8-bit label map in which every voxel carries the index of the
// class whose intensity range holds its value: the classes are intervals that take their upper
// bound, from below the smallest value up to the largest, so every finite value falls in exactly
// one and the darkest class is 0. The histogram of the set's HistogramDataComponent is folded at
// two user bounds, box-smoothed, thresholded and re-sampled through a Curve, then walked from low
// to high.

#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/algorithm/Progress.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	class SharedImageSet;
	template <int Order>
	class Tensor;

	class HistogramIntensityClusteringAlgorithm : public Algorithm
	{
	public:
		/// An intensity range (lower bound exclusive, upper bound inclusive) and the histogram mass
		/// it holds.
		struct Cluster
		{
			double lower = 0.0;
			double upper = 0.0;
			double mass = 0.0;
		};

		explicit HistogramIntensityClusteringAlgorithm(SharedImageSet& image);
		~HistogramIntensityClusteringAlgorithm() override;

		/// Exactly one image set holding exactly one frame.
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		/// Status 0 when a label map was written, 1 otherwise (logged).
		void compute() override;
		/// With "debugOutput" the tensors "Histogram", "Histogram smooth" and "Histogram spline"
		/// first, then the label map; each only when held, and no longer held afterwards.
		OwningDataList takeOutput() override;

		/// The classes the last run found, in ascending intensity.
		const std::vector<Cluster>& clusters() const { return m_clusters; }

		/// The largest bucket count of the histogram, which bounds the radius and the under-sampling.
		static constexpr int kMaxBuckets = 65536;

		Parameter<bool> debugOutput{"debugOutput", false, this};
		Parameter<double> minValHisto{"minValHisto", 0.0, this};
		Parameter<double> maxValHisto{"maxValHisto", 0.0, this};
		Parameter<int> smoothRadius{"smoothRadius", 5, this};
		Parameter<int> underSamplingSkip{"underSamplingSkip", 10, this};
		Parameter<double> clusterSizeRatio{"clusterSizeRatio", 0.001, this};
		Parameter<double> binSizeRatio{"binSizeRatio", 1e-5, this};
		Parameter<double> minMaxRatio{"minMaxRatio", 1.3, this};

	private:
		/// Writes the labels of the clusters into a new label set; false (logged) when it cannot.
		/// A pass over the image per class, each counted as one of `passes`.
		bool writeLabels(WorkShare& passes);

		SharedImageSet& m_image;
		std::unique_ptr<Tensor<1>> m_histogram;
		std::unique_ptr<Tensor<1>> m_smooth;
		std::unique_ptr<Tensor<1>> m_spline;
		std::unique_ptr<SharedImageSet> m_labels;
		std::vector<Cluster> m_clusters;
	};
}
