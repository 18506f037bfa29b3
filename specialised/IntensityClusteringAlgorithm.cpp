#include "specialised/IntensityClusteringAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/gl/GlGuidedFilter.h"
#include "sdk/gl/GlImage.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/ImageProcessing.h"

#include <cfloat>
#include <cmath>
#include <sstream>

namespace Quorvane
{
	namespace
	{
		void logClusteringError(const std::string& text) { QV_LOG(Log::Error, "", text); }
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
			if (sets[0]->size() != sets[1]->size() || !a || !b || !a->compatible(*b, true, false, false) ||
				b->type() != PixelType::UByte)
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

	std::shared_ptr<MemImage> IntensityClusteringAlgorithm::intensities()
	{
		const MemImage* input = m_image->mem();
		if (!input)
			return nullptr;
		if (m_filterSize < 1)
			return ImageProcessing::createFloat(*input, ImageProcessing::KeepStoredValues);

		const Eigen::Vector2d range = input->range();
		auto guide = ImageProcessing::createFloat(*input, ImageProcessing::UnitRange);
		auto filtered = ImageProcessing::createFloat(*input, ImageProcessing::UnitRange);
		if (!guide || !filtered)
			return nullptr;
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
		if (!filter.compute(*guideGl, *outputGl))
			return nullptr;
		o.setDirtyGl();
		std::shared_ptr<MemImage> values = o.sharedMem();
		if (!values)
			return nullptr;
		// Stored 0 reads as the smallest and 1 as the largest value; a constant image keeps its value.
		const double span = range[1] - range[0];
		values->setScale(span > 0.0 ? 1.0 / span : 1.0);
		values->setShift(-range[0]);
		return values;
	}

	void IntensityClusteringAlgorithm::compute()
	{
		if (m_clusters.empty())
		{
			logClusteringError("No clusters have been selected.");
			setStatus(Error);
			return;
		}
		setStatus(Error);
		if (!m_image || !m_image->mem())
			return logClusteringError("The image has no pixels to label");
		std::vector<GaussianCluster> clusters = m_clusters;
		const int n = int(clusters.size());
		const int offset = m_mask ? 1 : 0;
		if (n + offset > 256)
		{
			setStatus(InvalidInput);
			return logClusteringError(std::to_string(n) + " clusters do not fit the labels of an unsigned 8-bit label image");
		}

		const std::shared_ptr<MemImage> source = intensities();
		const auto* F = dynamic_cast<const TypedImage<float>*>(source.get());
		if (!F)
			return logClusteringError("Cannot make the float copy of the image");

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
		const double scale = F->scale(), shift = F->shift();
		const long long V = (long long)labels->elementCount();

		for (int pass = 1; pass <= m_iterations; ++pass)
		{
#pragma omp parallel for schedule(static) if (V > 65536)
			for (long long k = 0; k < V; ++k)
			{
				label[k] = 0;
				if (maskValues && maskValues[k] != maskValue)
					continue;
				const float x = float(double(stored[k]) / scale - shift);
				float best = FLT_MAX;
				for (int j = 0; j < n; ++j)
				{
					const float d = float(x - clusters[size_t(j)].mean);
					const float s = float(clusters[size_t(j)].std);
					const float q = d * d / (s * s);
					if (q < best)
					{
						label[k] = (unsigned char)(j + offset);
						best = q;
					}
				}
			}

			// Refinement from the voxels each cluster claimed; sums in double keep large volumes exact.
			std::vector<double> sum(static_cast<size_t>(n), 0.0), squares(static_cast<size_t>(n), 0.0);
			std::vector<long long> count(static_cast<size_t>(n), 0);
			std::vector<float> mean(static_cast<size_t>(n));
			auto claimed = [&](long long k) { return !maskValues || label[k] != 0; };
			for (long long k = 0; k < V; ++k)
				if (claimed(k))
				{
					const size_t i = size_t(label[k] - offset);
					sum[i] += float(double(stored[k]) / scale - shift);
					++count[i];
				}
			for (int i = 0; i < n; ++i)
				if (count[size_t(i)] >= 1)
					clusters[size_t(i)].mean = float(sum[size_t(i)] / double(count[size_t(i)]));
			for (int i = 0; i < n; ++i)
				mean[size_t(i)] = float(clusters[size_t(i)].mean);
			for (long long k = 0; k < V; ++k)
				if (claimed(k))
				{
					const size_t i = size_t(label[k] - offset);
					const double e = double(float(double(stored[k]) / scale - shift)) - double(mean[i]);
					squares[i] += e * e;
				}
			for (int i = 0; i < n; ++i)
				if (count[size_t(i)] >= 1)
					clusters[size_t(i)].std = std::sqrt(float(squares[size_t(i)] / double(count[size_t(i)])));
		}
		m_labels->setDirtyMem();

		if (Log::enabled(Log::Results, ""))
		{
			Log::log(Log::Results, "", "Final Clusters:");
			for (int i = 0; i < n; ++i)
			{
				std::ostringstream text;
				text << "Cluster " << i + 1 << "th, mean: " << clusters[size_t(i)].mean
					 << ", std: " << clusters[size_t(i)].std << ".";
				Log::log(Log::Results, "", text.str());
			}
		}
		m_final = std::move(clusters);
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
