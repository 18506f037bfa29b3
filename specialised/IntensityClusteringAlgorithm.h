#pragma once
// Labels the voxels of one image by the nearest of a given set of Gaussian intensity clusters,
// measured in standard deviations, and refines the clusters' means and standard deviations from
// the voxels they claim, for a number of passes. A cluster without spread is the limit of a
// vanishing one: it takes the voxels at its mean, and a voxel that no cluster with a spread
// reaches goes to the nearest mean among those without. The image may first be smoothed with the
// GPU guided filter; an optional unsigned 8-bit mask restricts the labelling to the voxels that
// carry its largest value. Labels: the cluster index without a mask, index + 1 inside the mask
// and 0 outside it with one.

#include "sdk/lib/algorithm/Algorithm.h"

#include <memory>
#include <utility>
#include <vector>

namespace Quorvane
{
	class MemImage;
	class SharedImage;

	class IntensityClusteringAlgorithm : public Algorithm
	{
	public:
		struct GaussianCluster
		{
			double mean = 0.0;
			double std = 0.0;
		};

		IntensityClusteringAlgorithm(SharedImage* image, SharedImage* mask);
		~IntensityClusteringAlgorithm() override;

		/// One image set, or two sets of equal frame count whose first frames share a grid, the
		/// second of unsigned 8-bit elements (the mask).
		static bool createCompatible(const DataList& data, Algorithm** algorithm);

		void configure(const Properties* properties) override;
		void configuration(Properties* properties) const override;

		void setClusters(const std::vector<std::pair<double, double>>& clusters);
		const std::vector<GaussianCluster>& clusters() const { return m_clusters; }
		void setFilterParam(int size, double epsilon);
		void setIterations(int iterations) { m_iterations = iterations; }

		/// Status: 0 success, Error without clusters or when a step fails, InvalidInput for a mask
		/// that does not fit the image or more clusters than a label byte holds.
		void compute() override;
		/// The label image in a one-frame set; afterwards the algorithm no longer holds it.
		OwningDataList takeOutput() override;
		/// The label image (null when none); with `release` the algorithm stops holding it. The
		/// handle shares ownership either way.
		std::shared_ptr<SharedImage> retrieveResult(bool release);

		/// The clusters as the last run refined them.
		const std::vector<GaussianCluster>& finalClusters() const { return m_final; }

	private:
		/// The float intensities the labelling reads (the image itself when it is float and not
		/// filtered, else a filtered or converted copy); null after an error (logged). The filter
		/// reports its passes on `filterProgress`.
		std::shared_ptr<const MemImage> intensities(Progress* filterProgress);

		SharedImage* m_image;
		SharedImage* m_mask;
		std::shared_ptr<SharedImage> m_labels;
		int m_filterSize = 0;
		double m_filterEpsilon = 0.01;
		std::vector<GaussianCluster> m_clusters;
		std::vector<GaussianCluster> m_final;
		int m_iterations = 1;
	};
}
