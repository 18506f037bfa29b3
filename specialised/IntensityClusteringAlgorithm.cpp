#include "specialised/IntensityClusteringAlgorithm.h"

#include "sdk/core/FixedBlockReduction.h"
#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/core/Properties.h"
#include "sdk/core/StringUtils.h"
#include "sdk/gl/GlGuidedFilter.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/FiniteValues.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/RelativeFloatCopy.h"


#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

namespace Quorvane
{
	namespace
	{
		void logClusteringError(const std::string& text) { QV_LOG(Log::Error, "", text); }

		/// Voxels labelled together, so that each thread's inner loops run over a whole block.
		constexpr int clusteringBlock = 512;
		/// Blocks whose sums are taken together before the groups' sums are merged.
		constexpr long long clusteringGroup = 64;

		/// Whether float squares of the deviations of `x` from every spread cluster's mean, divided
		/// by its float variance, stay in the float range: every deviation below sqrt(FLT_MAX),
		/// every variance finite and normal, and every quotient well below FLT_MAX. Where they may
		/// not (spreads or deviations above about 1.8e19, spreads whose float square vanishes, or
		/// deviations of many orders more than a narrow spread), the block is clustered in double
		/// instead of ending as infinity or NaN: a voxel every cluster's quotient left at infinity
		/// would be claimed by none.
		bool clusteringFitsFloat(const float* x, int count, const double* means, const float* variances,
								 const bool* withoutSpread, int n)
		{
			float low = FLT_MAX, high = -FLT_MAX;
			for (int i = 0; i < count; ++i)
			{
				low = std::min(low, x[i]);
				high = std::max(high, x[i]);
			}
			constexpr double widestDeviation = 1.8e19;
			for (int j = 0; j < n; ++j)
			{
				if (withoutSpread[j])
					continue;
				const double deviation = std::max(std::abs(double(high) - means[j]), std::abs(double(low) - means[j]));
				if (!(deviation < widestDeviation) || !std::isfinite(variances[j]) || !(variances[j] >= FLT_MIN) ||
					!(deviation * deviation / double(variances[j]) < double(FLT_MAX) / 4.0))
					return false;
			}
			return true;
		}

		/// A cluster without spread, in the limit of a vanishing spread: a voxel at its mean is at
		/// distance 0 from it, any other infinitely far, and among clusters that are all infinitely
		/// far the one of the nearest mean claims the voxel (ties to the lower index), as when
		/// their spreads vanish alike. `far` and `farthest` keep the nearest such cluster so far.
		template <typename Distance>
		void claimWithoutSpread(const float* x, int count, double mean, int j, Distance* best, int* nearest,
								double* farthest, int* far)
		{
			for (int i = 0; i < count; ++i)
			{
				const double e = double(x[i]) - mean;
				const bool at = e == 0.0;
				nearest[i] = at && Distance(0) < best[i] ? j : nearest[i];
				best[i] = at ? Distance(0) : best[i];
				const double away = std::abs(e);
				far[i] = away < farthest[i] ? j : far[i];
				farthest[i] = away < farthest[i] ? away : farthest[i];
			}
		}

		/// What one thread's voxels of one cluster add up to: deviations from the pass's mean.
		struct ClusterSums
		{
			double deviation = 0.0;
			double squares = 0.0;
			long long count = 0;
		};
	}

	IntensityClusteringAlgorithm::IntensityClusteringAlgorithm(SharedImage* image, SharedImage* mask)
		: m_image(image)
		, m_mask(mask)
	{
	}

	IntensityClusteringAlgorithm::~IntensityClusteringAlgorithm() = default;

	bool IntensityClusteringAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		const auto sets = data.getImages();
		if (int(sets.size()) != data.size())
			return false;
		SharedImage* image = nullptr;
		SharedImage* mask = nullptr;
		if (sets.size() == 2)
		{
			const Image* a = sets[0]->img(0);
			const Image* b = sets[1]->img(0);
			if (sets[0]->size() != sets[1]->size() || !a || !b || b->type() != PixelType::UByte ||
				!sameWorldGrid(sets[0]->get(0), sets[1]->get(0)))
				return false;
			image = sets[0]->get(0);
			mask = sets[1]->get(0);
		}
		else if (sets.size() == 1 && sets[0]->size() >= 1)
			image = sets[0]->get(0);
		else
			return false;
		if (algorithm)
			*algorithm = new IntensityClusteringAlgorithm(image, mask);
		return true;
	}

	void IntensityClusteringAlgorithm::configure(const Properties* properties)
	{
		if (!properties)
			return;
		std::vector<double> means, stds;
		properties->param("clustersMeans", means);
		properties->param("clustersStd", stds);
		m_clusters.clear();
		for (size_t i = 0; i < std::min(means.size(), stds.size()); ++i)
			m_clusters.push_back({means[i], stds[i]});
		properties->param("FilterSize", m_filterSize);
		properties->param("FilterEpsilon", m_filterEpsilon);
		properties->param("NbIterations", m_iterations);
	}

	void IntensityClusteringAlgorithm::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		std::vector<double> means, stds;
		for (const auto& c : m_clusters)
		{
			means.push_back(c.mean);
			stds.push_back(c.std);
		}
		properties->setParam("clustersMeans", means);
		properties->setParam("clustersStd", stds);
		properties->setParam("FilterSize", m_filterSize);
		properties->setParamAttributes("FilterSize", "min: 0");
		properties->setParam("FilterEpsilon", m_filterEpsilon);
		properties->setParamAttributes("FilterEpsilon", "min: 0.001, max: 10, step: 0.01, decimals: 3");
		properties->setParam("NbIterations", m_iterations);
		properties->setParamAttributes("NbIterations", "min: 1, max: 10");
	}

	void IntensityClusteringAlgorithm::setClusters(const std::vector<std::pair<double, double>>& clusters)
	{
		m_clusters.clear();
		for (const auto& [mean, std] : clusters)
			m_clusters.push_back({mean, std});
	}

	void IntensityClusteringAlgorithm::setFilterParam(int size, double epsilon)
	{
		m_filterSize = size;
		m_filterEpsilon = epsilon;
	}

	std::shared_ptr<const MemImage> IntensityClusteringAlgorithm::intensities(Progress* filterProgress)
	{
		std::shared_ptr<const MemImage> input = m_image->sharedMem();
		if (!input)
			return nullptr;
		// Float pixels are read where they are; other types are copied to float as true values
		// less a reference, mapped in double: values beyond 2^24 would lose their contrast as
		// floats.
		if (m_filterSize < 1)
			return input->type() == PixelType::Float
					   ? input
					   : std::shared_ptr<const MemImage>(
							 ImageProcessing::createFloatAboutReference(*input));

		// The copies hold the true values mapped from their finite range onto 0 … 1.
		const Eigen::Vector2d stored = ImageProcessing::finiteValueRange(*input);
		const double a = input->descriptor().storageToOriginal(stored[0]);
		const double b = input->descriptor().storageToOriginal(stored[1]);
		const double low = std::min(a, b), span = std::abs(b - a);
		auto guide = ImageProcessing::createFloat(*input, ImageProcessing::UnitRange);
		auto filtered = ImageProcessing::createFloat(*input, ImageProcessing::UnitRange);
		if (!guide || !filtered)
			return nullptr;
		// The filter mixes each voxel's window: a voxel without a value lends it the mean of its
		// neighbours instead of NaN or infinity, and stays without a value afterwards.
		const std::vector<size_t> holes = ImageProcessing::fillNonFinite(*guide);
		ImageProcessing::fillNonFinite(*filtered);
		SharedImage g(std::shared_ptr<MemImage>(std::move(guide)));
		SharedImage o(std::shared_ptr<MemImage>(std::move(filtered)));
		GlImage* guideGl = g.gl();
		GlImage* outputGl = o.gl();
		if (!guideGl || !outputGl)
		{
			logClusteringError("The guided filter needs the GPU, which is not available");
			return nullptr;
		}
		GlGuidedFilter filter(nullptr);
		filter.setSmoothingKernelSize(m_filterSize);
		filter.setEpsilon(float(m_filterEpsilon));
		filter.setGuide(guideGl);
		if (!filter.compute(*guideGl, *outputGl, filterProgress))
			return nullptr;
		o.setDirtyGl();
		std::shared_ptr<MemImage> values = o.sharedMem();
		if (!values)
			return nullptr;
		// Stored 0 reads as the smallest and 1 as the largest true value; a constant image keeps
		// its value.
		values->setScale(span > 0.0 ? 1.0 / span : 1.0);
		values->setShift(-low);
		if (auto* floats = dynamic_cast<TypedImage<float>*>(values.get()))
			for (size_t i : holes)
				floats->pointer()[i] = std::numeric_limits<float>::quiet_NaN();
		return values;
	}

	void IntensityClusteringAlgorithm::compute()
	{
		if (m_clusters.empty())
		{
			logClusteringError("No clusters have been selected: set \"clustersMeans\" to the mean intensity of each class "
							   "and \"clustersStd\" to its standard deviation, one for each mean, e.g. clustersMeans=0 120 "
							   "220 and clustersStd=10 30 30.");
			setStatus(Error);
			return;
		}
		setStatus(Error);
		if (!m_image || !m_image->mem())
			return logClusteringError("The image has no pixels to label");
		if (!hasFiniteVoxel(*m_image->mem()))
		{
			setStatus(InvalidInput);
			return logClusteringError(std::string("Cannot cluster: ") + kNoFiniteVoxelMessage);
		}
		std::vector<GaussianCluster> clusters = m_clusters;
		const int n = int(clusters.size());
		const int offset = m_mask ? 1 : 0;
		if (n + offset > 256)
		{
			setStatus(InvalidInput);
			return logClusteringError(std::to_string(n) + " clusters do not fit the labels of an unsigned 8-bit label image");
		}

		// The bar weighs the work per voxel: each of the guided filter's two passes reads the
		// voxel's window, and each clustering pass compares the voxel with every cluster.
		const double window = double(2 * (std::max(m_filterSize, 1) / 2) + 1);
		const double filterWork = m_filterSize >= 1 ? 2.0 * std::pow(window, m_image->mem()->slices() > 1 ? 3 : 2) : 0.0;
		const double clusteringWork = double(n) * double(std::max(m_iterations, 0));
		constexpr int steps = 1000;
		const int filterSteps = int(std::lround(steps * filterWork / std::max(filterWork + clusteringWork, 1.0)));
		Progress::Task task(progress(), steps, "Computing...");
		SubTaskProgress filterProgress(task, 0, filterSteps);
		const std::shared_ptr<const MemImage> source = intensities(&filterProgress);
		const auto* F = dynamic_cast<const TypedImage<float>*>(source.get());
		if (!F)
			return logClusteringError("Cannot make the float copy of the image");
		task.advanceTo(filterSteps);

		const unsigned char* maskValues = nullptr;
		unsigned char maskValue = 0;
		if (m_mask)
		{
			const auto* mask = dynamic_cast<const TypedImage<unsigned char>*>(m_mask->mem());
			if (!mask || !mask->compatible(*F, true, false, false) || mask->elementCount() != F->elementCount())
			{
				setStatus(InvalidInput);
				return logClusteringError("The mask does not fit the image: it must be unsigned 8-bit on the image's grid");
			}
			maskValues = mask->pointer();
			maskValue = (unsigned char)mask->range()[1];
		}

		if (!m_labels)
		{
			const ImageDescriptor inputDesc = m_image->descriptor();
			ImageDescriptor desc(PixelType::UByte, inputDesc.dimensions(), 1);
			desc.setSpacing(inputDesc.spacing, inputDesc.isMetric);
			auto image = TypedImage<unsigned char>::create(desc);
			if (!image)
				return logClusteringError("Not enough memory for the label image");
			m_labels = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
			m_labels->setMatrix(m_image->matrix());
		}
		auto* labels = dynamic_cast<TypedImage<unsigned char>*>(m_labels->mem());
		if (!labels || labels->elementCount() != F->elementCount())
			return logClusteringError("The label image does not fit the image");
		unsigned char* label = labels->pointer();
		const float* stored = F->pointer();
		// The voxels are clustered as their true values less the reference -shift, stored / scale,
		// and the clusters' means likewise: true values far from 0 (beyond 2^24) keep their
		// contrast, and the copies' references cancel.
		const double scale = F->scale(), reference = -F->shift();
		const bool storedAreValues = scale == 1.0;
		const long long V = (long long)labels->elementCount();

		for (int pass = 1; pass <= m_iterations; ++pass)
		{
			// Squared distances in deviations use the cluster's mean and variance as the
			// per-voxel formula rounds them; the refinement sums deviations from the pass's means.
			std::vector<double> means(static_cast<size_t>(n));
			std::vector<float> variances(static_cast<size_t>(n));
			std::vector<double> wideVariances(static_cast<size_t>(n));
			std::unique_ptr<bool[]> withoutSpread(new bool[size_t(n)]);
			for (int j = 0; j < n; ++j)
			{
				means[size_t(j)] = clusters[size_t(j)].mean - reference;
				const float s = float(clusters[size_t(j)].std);
				variances[size_t(j)] = s * s;
				wideVariances[size_t(j)] = double(s) * double(s);
				withoutSpread[size_t(j)] = s == 0.0f;
				// The voxels are compared as their float copies hold them: a mean without spread is
				// met where a voxel's copy equals the mean's, as a float image's 0.3 meets a mean
				// of 0.3 given in decimal.
				if (const float held = float(means[size_t(j)]); withoutSpread[size_t(j)] && std::isfinite(held))
					means[size_t(j)] = double(held);
			}
			const long long blocks = (V + clusteringBlock - 1) / clusteringBlock;
			// Sums per group of blocks, merged in group order: the same whatever the team.
			const std::vector<ClusterSums> totals = fixedBlockReduce(
				blocks, clusteringGroup, std::vector<ClusterSums>(size_t(n)),
				[&](std::vector<ClusterSums>& sums, long long firstBlock, long long endBlock)
				{
					float x[clusteringBlock];
					float best[clusteringBlock];
					double wideBest[clusteringBlock];
					int nearest[clusteringBlock];
					double farthest[clusteringBlock];
					int far[clusteringBlock];
					for (long long b = firstBlock; b < endBlock; ++b)
					{
						const long long begin = b * clusteringBlock;
						const int count = int(std::min<long long>(clusteringBlock, V - begin));
						const float* in = stored + begin;
						if (storedAreValues)
							std::copy_n(in, count, x);
						else
							for (int i = 0; i < count; ++i)
								x[i] = float(double(in[i]) / scale);
						std::fill_n(nearest, count, -1);
						std::fill_n(far, count, -1);
						std::fill_n(farthest, count, std::numeric_limits<double>::infinity());
						// Cluster by cluster over the block, so that the inner loop vectorises. The
						// squares stay in float where no deviation of the block can leave its range;
						// otherwise the whole block is taken in double.
						if (clusteringFitsFloat(x, count, means.data(), variances.data(), withoutSpread.get(), n))
						{
							std::fill_n(best, count, FLT_MAX);
							for (int j = 0; j < n; ++j)
							{
								const double mean = means[size_t(j)];
								if (withoutSpread[size_t(j)])
								{
									claimWithoutSpread(x, count, mean, j, best, nearest, farthest, far);
									continue;
								}
								const float variance = variances[size_t(j)];
								for (int i = 0; i < count; ++i)
								{
									const float d = float(double(x[i]) - mean);
									const float q = d * d / variance;
									nearest[i] = q < best[i] ? j : nearest[i];
									best[i] = q < best[i] ? q : best[i];
								}
							}
						}
						else
						{
							std::fill_n(wideBest, count, std::numeric_limits<double>::infinity());
							for (int j = 0; j < n; ++j)
							{
								const double mean = means[size_t(j)];
								if (withoutSpread[size_t(j)])
								{
									claimWithoutSpread(x, count, mean, j, wideBest, nearest, farthest, far);
									continue;
								}
								const double wideVariance = wideVariances[size_t(j)];
								for (int i = 0; i < count; ++i)
								{
									const double e = double(x[i]) - mean;
									const double q = e * e / wideVariance;
									nearest[i] = q < wideBest[i] ? j : nearest[i];
									wideBest[i] = q < wideBest[i] ? q : wideBest[i];
								}
							}
						}
						unsigned char* out = label + begin;
						const unsigned char* mask = maskValues ? maskValues + begin : nullptr;
						for (int i = 0; i < count; ++i)
						{
							if (mask && mask[i] != maskValue)
							{
								out[i] = 0;
								continue;
							}
							// A value no cluster claims (not a number) keeps label 0 and is left out of the
							// refinement.
							const int c = nearest[i] >= 0 ? nearest[i] : far[i];
							out[i] = (unsigned char)(c < 0 ? 0 : c + offset);
							if (c < 0)
								continue;
							const double e = double(x[i]) - means[size_t(c)];
							sums[c].deviation += e;
							sums[c].squares += e * e;
							++sums[c].count;
						}
					}
				},
				[n](std::vector<ClusterSums>& total, const std::vector<ClusterSums>& part)
				{
					for (size_t j = 0; j < size_t(n); ++j)
					{
						total[j].deviation += part[j].deviation;
						total[j].squares += part[j].squares;
						total[j].count += part[j].count;
					}
				},
				V > kParallelElements);

			// Refinement from the voxels each cluster claimed: sums in double relative to the
			// pass's means; the spread is taken about the new mean as it is rounded to float.
			for (int j = 0; j < n; ++j)
			{
				const ClusterSums& total = totals[size_t(j)];
				if (total.count < 1)
					continue;
				const double c = double(total.count);
				// The mean is rounded to float relative to the reference, where it keeps its digits.
				const float mean = float(means[size_t(j)] + total.deviation / c);
				const double offsetToNew = double(mean) - means[size_t(j)];
				const double squares = total.squares - 2.0 * offsetToNew * total.deviation + c * offsetToNew * offsetToNew;
				clusters[size_t(j)].mean = double(mean) + reference;
				// The spread's square may lie beyond the float range where the spread does not.
				const double variance = std::max(squares, 0.0) / c;
				const float narrow = float(variance);
				clusters[size_t(j)].std = std::isfinite(narrow) ? std::sqrt(narrow) : float(std::sqrt(variance));
			}
			task.advanceTo(filterSteps + int((long long)(steps - filterSteps) * pass / m_iterations));
		}
		m_labels->setDirtyMem();

		if (Log::enabled(Log::Results, ""))
		{
			Log::log(Log::Results, "", "Final Clusters:");
			for (int i = 0; i < n; ++i)
			{
				Log::log(Log::Results, "",
						 "Cluster " + std::to_string(i + 1) + "th, mean: " + String::general(clusters[size_t(i)].mean, 6) +
							 ", std: " + String::general(clusters[size_t(i)].std, 6) + ".");
			}
		}
		m_final = std::move(clusters);
		task.setCurrentStep(task.steps());
		setStatus(Success);
	}

	OwningDataList IntensityClusteringAlgorithm::takeOutput()
	{
		OwningDataList list;
		if (m_labels)
			list.add(std::make_unique<SharedImageSet>(std::move(m_labels)));
		m_labels.reset();
		return list;
	}

	std::shared_ptr<SharedImage> IntensityClusteringAlgorithm::retrieveResult(bool release)
	{
		std::shared_ptr<SharedImage> result = m_labels;
		if (release)
			m_labels.reset();
		return result;
	}
}
