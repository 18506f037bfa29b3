#include "specialised/HistogramIntensityClusteringAlgorithm.h"

#include "imagemath/ImageMath.h"
#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/data/DataComponentList.h"
#include "sdk/lib/data/HistogramDataComponent.h"
#include "sdk/lib/data/Tensor.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/numerics/Curve.h"

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	namespace
	{
		using Histogram = LazyInstantiatedDataComponent<HistogramDataComponent, SharedImageSet>;

		void logHistogramClusteringError(const std::string& text) { QV_LOG(Log::Error, "", text); }

		std::unique_ptr<Tensor<1>> makeTensor(const std::string& name, const std::vector<double>& values)
		{
			auto tensor = std::make_unique<Tensor<1>>();
			tensor->setName(name);
			tensor->resize(values.size());
			if (tensor->count() != values.size())
				return nullptr;
			Tensor<1>::Access access(tensor.get());
			std::copy(values.begin(), values.end(), access.data());
			return tensor;
		}

		// Six significant digits with a point before the fraction, whatever the global locale.
		std::string number(double value) { return String::general(value, 6); }

		// Whether a true value of the image lies in a class after the first. The scan goes slice
		// by slice and stops at the first such value: it is planned as a pass over every voxel
		// and replanned to the slices it read.
		bool anyVoxelBeyondFirstClass(const MemImage& image, const std::vector<HistogramIntensityClusteringAlgorithm::Cluster>& clusters,
									  WorkShare& share)
		{
			const ImageDescriptor desc = image.descriptor();
			const size_t sliceElements = size_t(desc.width) * size_t(desc.height) * size_t(desc.channels);
			const double sliceVoxels = double(desc.width) * double(desc.height);
			bool found = false;
			int slicesRead = 0;
			Utils::typeSwitch(image.type(), [&]<typename T>() {
				const T* data = static_cast<const T*>(image.pointer());
				for (int z = 0; z < desc.slices && !found; ++z, ++slicesRead)
				{
					for (size_t i = size_t(z) * sliceElements, end = i + sliceElements; i < end && !found; ++i)
					{
						const double v = desc.storageToOriginal(double(data[i]));
						for (size_t j = 1; j < clusters.size() && !found; ++j)
							found = v > clusters[j].lower && v <= clusters[j].upper;
					}
					share.add(sliceVoxels);
				}
			});
			share.replan(double(desc.size()), sliceVoxels * slicesRead);
			return found;
		}

		// The bin that an intensity falls in, rounded half away from zero and clamped to 0 .. n − 1;
		// `unset` for a bound that is not a number.
		int binOf(double value, double minO, double binWidth, int n, int unset)
		{
			const double index = std::round((value - minO) / binWidth);
			if (std::isnan(index))
				return unset;
			return int(std::clamp(index, 0.0, double(n - 1)));
		}
	}

	HistogramIntensityClusteringAlgorithm::HistogramIntensityClusteringAlgorithm(SharedImageSet& image)
		: m_image(image)
	{
		// The histogram has at most 65536 buckets; ratios are fractions of the voxel count, and
		// a valley is lower than its peak.
		smoothRadius.setRange(0, kMaxBuckets);
		underSamplingSkip.setRange(1, kMaxBuckets);
		clusterSizeRatio.setRange(0.0, 1.0);
		clusterSizeRatio.setAttribute("decimals", "4");
		binSizeRatio.setRange(0.0, 1.0);
		binSizeRatio.setAttribute("decimals", "6");
		minMaxRatio.setAttribute("min", "1");
		const Eigen::Vector2d range = Histogram::get(m_image).minmaxOriginal();
		minValHisto.setValue(range[0]);
		maxValHisto.setValue(range[1]);
	}

	HistogramIntensityClusteringAlgorithm::~HistogramIntensityClusteringAlgorithm() = default;

	bool HistogramIntensityClusteringAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* set = data.getImage();
		if (!set || set->size() != 1)
			return false;
		if (algorithm)
			*algorithm = new HistogramIntensityClusteringAlgorithm(*set);
		return true;
	}

	void HistogramIntensityClusteringAlgorithm::compute()
	{
		setStatus(Error);
		const Image* focused = m_image.img(-1);
		if (!focused)
			return logHistogramClusteringError("The image has no frame to cluster");
		if (underSamplingSkip.value < 1)
			return logHistogramClusteringError("underSamplingSkip must be at least 1, got: " + std::to_string(underSamplingSkip.value));
		if (smoothRadius.value < 0)
			return logHistogramClusteringError("smoothRadius must not be negative, got: " + std::to_string(smoothRadius.value));
		for (const Parameter<double>* ratio : {&clusterSizeRatio, &binSizeRatio})
			if (!(ratio->value >= 0.0 && ratio->value <= 1.0))
				return logHistogramClusteringError(ratio->name() + " is a fraction of the voxel count and must be from 0 to 1, got: " +
												   String::number(ratio->value));
		if (!(minMaxRatio.value >= 1.0))
			return logHistogramClusteringError("minMaxRatio (peak over valley) must be at least 1, got: " +
											   String::number(minMaxRatio.value));
		if (const MemImage* values = m_image.mem(-1); !values || !hasFiniteVoxel(*values))
			return logHistogramClusteringError(std::string("Cannot cluster: ") + kNoFiniteVoxelMessage);

		// The bar moves by the voxels read by the check that a class after the first holds any,
		// and by those each class's pass writes, slice by slice; the classes are planned as two
		// until the histogram shows how many there are. (The histogram and the range were
		// counted when the algorithm was made, and the check for a finite voxel stops at the
		// first.)
		constexpr double plannedClasses = 2.0;
		const double voxels = double(focused->descriptor().size());
		Progress::Task task(progress(), 1000, "Clustering...");
		WorkShare passes(task, voxels + plannedClasses * voxels);
		const HistogramDataComponent& component = Histogram::get(m_image);
		const Eigen::Vector2d original = component.minmaxOriginal();
		const double minO = original[0], maxO = original[1];
		const int buckets = component.maxNumBuckets(0) / underSamplingSkip.value;
		const auto histogram = component.derivedHistogram(0, buckets, component.minmax());
		const MemImage* counts = histogram ? histogram->mem() : nullptr;
		if (!counts || !(maxO > minO))
			return logHistogramClusteringError("The image has no histogram to cluster: it is empty, constant or too coarse");

		const int n = int(counts->elementCount());
		std::vector<float> h(static_cast<size_t>(n));
		for (int i = 0; i < n; ++i)
			h[size_t(i)] = float(counts->valueAt(size_t(i)));

		// Fold the mass outside the user bounds into the bins at the bounds.
		const double w = (maxO - minO) / n;
		const int a = binOf(minValHisto.value, minO, w, n, 0);
		const int b = binOf(maxValHisto.value, minO, w, n, n - 1);
		if (a >= 1)
		{
			float below = 0.0f;
			for (int i = 0; i < a; ++i)
				below += std::exchange(h[size_t(i)], 0.0f);
			h[size_t(a)] += below;
		}
		if (b < n - 1)
		{
			float above = 0.0f;
			for (int i = b + 1; i < n; ++i)
				above += std::exchange(h[size_t(i)], 0.0f);
			h[size_t(b)] += above;
		}
		m_histogram = makeTensor("Histogram", std::vector<double>(h.begin(), h.end()));

		const double N = double(focused->descriptor().elementCount());
		const int r = smoothRadius.value;
		std::vector<double> smooth(static_cast<size_t>(n));
		for (int i = 0; i < n; ++i)
		{
			double sum = 0.0;
			int count = 0;
			for (int k = std::max(i - r, 0); k <= std::min(i + r, n - 1); ++k, ++count)
				sum += h[size_t(k)];
			smooth[size_t(i)] = sum / count;
			if (smooth[size_t(i)] < binSizeRatio.value * N)
				smooth[size_t(i)] = 0.0;
		}
		m_smooth = makeTensor("Histogram smooth", smooth);

		// Re-sample every r-th bin through the curve; radius 0 keeps every bin.
		const int step = std::max(r, 1);
		std::vector<double> xs, ys, positions(static_cast<size_t>(n));
		for (int x = 0; x < n; x += step)
		{
			xs.push_back(x);
			ys.push_back(smooth[size_t(x)]);
		}
		for (int i = 0; i < n; ++i)
			positions[size_t(i)] = i;
		const std::vector<double> s = Curve(xs, ys).evaluate(positions);
		m_spline = makeTensor("Histogram spline", s);

		std::vector<Cluster> clusters;
		double mass = 0.0, peak = 0.0;
		int direction = 1;
		const double T = clusterSizeRatio.value * N;
		for (int i = 0; n > 2 && i <= n - 3; ++i)
		{
			mass += s[size_t(i)];
			if (mass < T)
				continue;
			double d = s[size_t(i) + 1] - s[size_t(i)];
			int e = i + 1;
			if (d == 0.0 && i + 1 < n - 1)
				for (int j = i + 2;; ++j)
				{
					mass += s[size_t(j) - 1];
					d = s[size_t(j)] - s[size_t(j) - 1];
					e = j;
					if (j >= n - 1 || d != 0.0)
						break;
				}
			const int next = d < 0.0 ? -1 : 1;
			if (next == direction)
				continue;
			const double v = s[size_t((i + e - 1) / 2)];
			if (next < 0)
			{
				peak = std::max(peak, v);
				direction = -1;
				continue;
			}
			direction = 1;
			if (!(peak / v > minMaxRatio.value))
				continue;
			const double p = (i + e - 1) * 0.5;
			QV_LOG(Log::Info, "", "Found minima at index : " + number(p));
			const double upper = minO + (p / n) * (maxO - minO);
			const double lower = clusters.empty() ? minO - 1.0 : clusters.back().upper;
			clusters.push_back({lower, upper, mass});
			peak = 0.0;
			mass = 0.0;
		}
		if (!clusters.empty())
		{
			if (mass < T)
			{
				mass += clusters.back().mass;
				clusters.pop_back();
			}
			if (!clusters.empty())
				clusters.push_back({clusters.back().upper, maxO, mass});
		}
		// A boundary that leaves every voxel in the first class splits nothing either.
		if (clusters.empty() || !anyVoxelBeyondFirstClass(*m_image.mem(-1), clusters, passes))
			return logHistogramClusteringError("The histogram shows no valley to split the intensities at (values from " +
											   String::number(minO) + " to " + String::number(maxO) + ")");
		if (clusters.size() > 256)
			return logHistogramClusteringError(std::to_string(clusters.size()) + " classes do not fit an unsigned 8-bit label map");
		m_clusters = std::move(clusters);
		passes.replan(plannedClasses * voxels, double(m_clusters.size()) * voxels);
		if (writeLabels(passes))
		{
			task.advanceTo(task.steps());
			setStatus(Success);
		}
	}

	bool HistogramIntensityClusteringAlgorithm::writeLabels(WorkShare& passes)
	{
		const SharedImage* input = m_image.get(-1);
		ImageDescriptor desc = input->descriptor();
		desc.pixelType = PixelType::UByte;
		desc.shift = 0.0;
		desc.scale = 1.0;
		std::shared_ptr<SharedImage> frame;
		if (input->hasGl())
		{
			auto texture = std::make_unique<GlImage>(desc, 0, nullptr);
			if (texture->isValid())
				frame = std::make_shared<SharedImage>(std::unique_ptr<SharedImage::GpuSide>(std::move(texture)));
		}
		if (!frame)
		{
			std::shared_ptr<MemImage> memory = MemImage::create(desc);
			if (!memory)
			{
				logHistogramClusteringError("Not enough memory for the label map");
				return false;
			}
			frame = std::make_shared<SharedImage>(memory);
		}
		auto labels = std::make_unique<SharedImageSet>(frame);
		labels->setModality(Data::LABEL);
		labels->setMatrix(m_image.matrix());

		using namespace ImageMath;
		Array<SharedImageSet, unsigned char> out(*labels);
		const bool typed = Utils::typeSwitch(input->descriptor().pixelType, [&]<typename T>() {
			Array<SharedImageSet, T> in(m_image);
			for (size_t j = 0; j < m_clusters.size(); ++j)
			{
				const Cluster& c = m_clusters[j];
				QV_LOG(Log::Results, "", "Creating label for range [" + number(c.lower) + "," + number(c.upper) + "]");
				// Lower bound exclusive, upper bound inclusive: the classes tile the range from
				// minO − 1 to maxO, so a voxel on a boundary joins the class below it and the
				// largest value the top class; a value outside every class (NaN, infinite) is 0.
				const auto inside = cast<int>(in > c.lower) - cast<int>(in > c.upper);
				if (j == 0)
					out.assign(Scalar<int>(0) + Scalar<int>(0) * inside, &passes);
				else
					out.assign(out + Scalar<int>(int(j)) * inside, &passes);
			}
		});
		if (!typed)
		{
			logHistogramClusteringError("Images of element type " + std::to_string(int(input->descriptor().pixelType)) +
					 " cannot be clustered");
			return false;
		}
		m_labels = std::move(labels);
		return true;
	}

	OwningDataList HistogramIntensityClusteringAlgorithm::takeOutput()
	{
		OwningDataList list;
		if (debugOutput.value)
		{
			list.add(std::move(m_histogram));
			list.add(std::move(m_smooth));
			list.add(std::move(m_spline));
		}
		list.add(std::move(m_labels));
		return list;
	}
}
