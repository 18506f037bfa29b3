#include "specialised/SkinSegmentationAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/data/DataComponentList.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/geometry/PointCloud.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/ConnectedComponentsAlgorithm.h"
#include "sdk/lib/processing/ConnectivityAnalysis.h"
#include "sdk/lib/processing/Gradients.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/ImageResamplingAlgorithm.h"
#include "sdk/lib/processing/MorphologicalOperationsAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <exception>

namespace Quorvane
{
	namespace
	{
		constexpr double skinCtThreshold = -400.0;
		constexpr double skinFallbackMean = 30.0;
	}

	SkinSegmentationAlgorithm::SkinSegmentationAlgorithm(const SharedImageSet& input)
		: m_input(input)
	{
	}

	SkinSegmentationAlgorithm::~SkinSegmentationAlgorithm() = default;

	bool SkinSegmentationAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* set = data.getImage(Data::VOLUME, Data::NONE);
		if (!set || set->empty() || (set->modality() != Data::CT && set->modality() != Data::MR))
			return false;
		if (algorithm)
			*algorithm = new SkinSegmentationAlgorithm(*set);
		return true;
	}

	double SkinSegmentationAlgorithm::effectiveThreshold() const
	{
		if (threshold.value)
			return *threshold.value;
		if (m_input.modality() == Data::CT)
			return skinCtThreshold;
		const MemImage* image = m_input.mem(-1);
		double mean = skinFallbackMean;
		if (image && (image->type() == PixelType::UShort || image->type() == PixelType::UByte) && image->elementCount() > 0)
		{
			double sum = 0.0;
			const long long n = (long long)image->elementCount();
			Utils::typeSwitch(image->type(), [&]<typename T>() {
				const T* data = static_cast<const TypedImage<T>&>(*image).pointer();
#pragma omp parallel for reduction(+ : sum) schedule(static) if (n >= 65536)
				for (long long i = 0; i < n; ++i)
					sum += double(data[i]);
			});
			mean = sum / double(n);
		}
		const ImageDescriptor desc = image ? image->descriptor() : ImageDescriptor();
		return desc.storageToOriginal(2.0 * mean / 3.0);
	}

	void SkinSegmentationAlgorithm::compute()
	{
		// Failures of the platform steps (memory, GL) end the run like any other failure.
		try
		{
			computeSteps();
		}
		catch (const std::exception& e)
		{
			QV_LOG(Log::Error, "", std::string("SkinSegmentation failed: ") + e.what());
			setStatus(Error);
		}
	}

	void SkinSegmentationAlgorithm::computeSteps()
	{
		setStatus(Error);
		m_pointCloud.reset();
		if (m_input.empty() || !m_input.mem(-1))
			return;
		const double t = effectiveThreshold();

		// Working set: the input, padded and resampled on request.
		const SharedImageSet* working = &m_input;
		std::unique_ptr<SharedImageSet> padded, resampled;
		const int p = std::max(0, paddingSize.value);
		if (padding.value)
		{
			padded = std::make_unique<SharedImageSet>();
			for (int i = 0; i < m_input.size(); ++i)
			{
				const MemImage* frame = m_input.mem(i);
				const int pz = frame && frame->slices() > 1 ? p : 0;
				std::unique_ptr<MemImage> result =
					frame ? ImageProcessing::createPadded(*frame, paddingMode.value, {p, p, pz}, {p, p, pz}, true) : nullptr;
				if (!result)
					return;
				padded->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(result))), m_input.matrix(i));
			}
			padded->setModality(m_input.modality());
			working = padded.get();
		}
		if (resampleSpacing.value > 0.0)
		{
			ImageResamplingAlgorithm resampling(const_cast<SharedImageSet*>(working));
			resampling.p_createNew.setValue(true);
			resampling.p_mode.setValue(ImageResamplingAlgorithm::TargetSpacing);
			if (resampling.setTargetMinSpacing(resampleSpacing.value))
			{
				resampling.compute();
				resampled = resampling.takeOutput().extractFirstImage();
				if (resampled && !resampled->empty())
					working = resampled.get();
				else
					resampled.reset();
			}
		}

		// Body mask: above the threshold (a true value, compared as the stored value it maps to).
		const MemImage* focused = working->mem(-1);
		const ImageDescriptor desc = focused->descriptor();
		const double stored = desc.originalToStorage(t);
		std::unique_ptr<TypedImage<unsigned char>> mask =
			ImageProcessing::createThresholded(*focused, stored, desc.scale < 0 ? ImageProcessing::KeepBelow : ImageProcessing::KeepAbove);
		if (!mask)
			return;
		SharedImageSet maskSet(std::shared_ptr<MemImage>(std::move(mask)));
		ConnectedComponentsAlgorithm largest(&maskSet);
		largest.setNumberOfLargestComponents(1);
		largest.compute();
		std::unique_ptr<SharedImageSet> labelMap = largest.takeOutput().extractFirstImage();
		if (!labelMap || labelMap->empty())
			return;
		m_labelMap = std::move(labelMap);
		m_labelMap->setMatrix(working->matrix());
		m_labelMap->setModality(Data::LABEL);

		if (closingKernelSize.value >= 1)
		{
			// The kernel size spans the structuring element; the platform takes its radius.
			MorphologicalOperationsAlgorithm closing(m_labelMap.get());
			closing.setInPlace(true);
			closing.setOpMode(MorphologicalOperationsAlgorithm::Closing);
			closing.setOpSize(std::max(1, closingKernelSize.value / 2));
			closing.compute();
		}
		if (!fillPockets(working->matrix()))
			return;

		if (resampled)
			if (std::unique_ptr<SharedImageSet> back = backToInputGrid())
				m_labelMap = std::move(back);

		if (padding.value)
		{
			// The label map holds the focused frame only: crop that one back to its input frame.
			const int index = m_input.focusedIndex();
			const MemImage* frame = m_labelMap->mem(-1);
			std::unique_ptr<MemImage> cropped =
				frame ? ImageProcessing::createCropped(*frame, m_input.mem(index)->dimensions(), {-1, -1, -1}) : nullptr;
			if (!cropped)
				return;
			auto croppedFrame = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(cropped)));
			croppedFrame->setMatrix(m_input.matrix(index));
			m_labelMap->replace(-1, croppedFrame);
			m_labelMap->setModality(Data::LABEL);
		}

		LabelDataComponent& labels = m_labelMap->components().getOrCreate<LabelDataComponent>();
		labels.setLabelColor(1, Eigen::Vector4d(1.0, 0.7, 0.5, 1.0));
		labels.setLabelName(1, "Skin");
		if (applySubvoxelRefinement.value)
			refineSubvoxel();
		setStatus(Success);
	}

	bool SkinSegmentationAlgorithm::fillPockets(const Eigen::Matrix4d& matrix)
	{
		MemImage* labels = m_labelMap->mem(-1);
		if (!labels)
			return false;
		std::unique_ptr<MemImage> background = labels->clone();
		if (!background)
			return false;
		ImageProcessing::computeInverted(*background, true);
		// Every background region apart, with 32-bit labels so that no count of regions collides.
		ConnectivityAnalysis regions;
		if (!regions.compute(*background, ConnectivityAnalysis::Faces))
			return false;
		const Eigen::Vector3i d = labels->dimensions();
		const uint32_t* map = regions.componentMap()->pointer();
		const size_t count = regions.components().size();
		std::vector<Eigen::Vector3i> lo(count + 1, d), hi(count + 1, Eigen::Vector3i::Constant(-1));
		size_t i = 0;
		for (int z = 0; z < d.z(); ++z)
			for (int y = 0; y < d.y(); ++y)
				for (int x = 0; x < d.x(); ++x, ++i)
					if (const uint32_t c = map[i])
					{
						lo[c] = lo[c].cwiseMin(Eigen::Vector3i(x, y, z));
						hi[c] = hi[c].cwiseMax(Eigen::Vector3i(x, y, z));
					}
		// The axis along the body: the image axis onto which world z maps most strongly.
		const double a = std::abs(matrix(0, 2)), b = std::abs(matrix(1, 2)), c = std::abs(matrix(2, 2));
		const int exempt = c > std::max(a, b) ? 2 : b > a ? 1 : 0;
		std::vector<unsigned char> pocket(count + 1, 0);
		for (size_t k = 1; k <= count; ++k)
		{
			bool touches = false;
			for (int axis = 0; axis < 3; ++axis)
				if (axis != exempt && (lo[k][axis] == 0 || hi[k][axis] == d[axis] - 1))
					touches = true;
			pocket[k] = !touches;
		}
		auto* out = static_cast<TypedImage<unsigned char>*>(labels)->pointer();
		const long long n = (long long)labels->descriptor().size();
#pragma omp parallel for schedule(static) if (n >= 65536)
		for (long long v = 0; v < n; ++v)
			if (out[v] == 0 && pocket[map[v]])
				out[v] = 1;
		m_labelMap->get(-1)->setDirtyMem();
		return true;
	}

	std::unique_ptr<SharedImageSet> SkinSegmentationAlgorithm::backToInputGrid()
	{
		ImageResamplingAlgorithm back(m_labelMap.get(), const_cast<SharedImageSet*>(&m_input));
		back.p_createNew.setValue(true);
		back.p_mode.setValue(ImageResamplingAlgorithm::Reference);
		back.compute();
		std::unique_ptr<SharedImageSet> r = back.takeOutput().extractFirstImage();
		if (!r || mattingKernelSize.value < 1)
			return r;
		// The matting refinement is another algorithm of this plug-in's factory, found by id.
		DataList pair;
		pair.add(const_cast<SharedImageSet*>(&m_input));
		pair.add(r.get());
		std::unique_ptr<Algorithm> matting = FactoryRegistry::get().instantiateAlgorithm("Seg.ImageMatting", pair);
		if (!matting)
		{
			QV_LOG(Log::Warning, "", "Image matting is not available; the skin keeps the resampled outline");
			return r;
		}
		Properties settings;
		settings.setParam("inPlace", false);
		settings.setParam("workingSize", 0);
		settings.setParam("patchSize", mattingKernelSize.value);
		settings.setParam("smoothness", 0.1);
		settings.setParam("numFilterings", 1);
		matting->configure(&settings);
		matting->compute();
		std::unique_ptr<SharedImageSet> matted =
			matting->status() == Success ? matting->takeOutput().extractFirstImage() : nullptr;
		if (!matted || matted->empty())
			return r;
		matted->setModality(Data::LABEL);
		return matted;
	}

	void SkinSegmentationAlgorithm::refineSubvoxel()
	{
		if (!m_labelMap || !m_labelMap->mem(-1))
			return;
		std::unique_ptr<MemImage> padded =
			ImageProcessing::createPadded(*m_labelMap->mem(-1), ImageProcessing::Zero, {2, 2, 2}, {2, 2, 2}, true);
		if (!padded)
			return;
		ImageDescriptor desc = padded->descriptor();
		const Eigen::Vector3d spacing = m_input.get(-1)->spacing();
		desc.pixelType = PixelType::Float;
		desc.setSpacing(spacing, true);
		desc.shift = 0.0;
		desc.scale = 1.0;
		auto gx = TypedImage<float>::create(desc), gy = TypedImage<float>::create(desc), gz = TypedImage<float>::create(desc),
			 g = TypedImage<float>::create(desc);
		auto values = ImageProcessing::createFloat(*padded, ImageProcessing::UnitRange);
		if (!gx || !gy || !gz || !g || !values || !ImageProcessing::computeGradient3D(*values, *gx, *gy, *gz))
			return;
		const long long n = (long long)desc.size();
		float* magnitude = g->pointer();
#pragma omp parallel for schedule(static)
		for (long long i = 0; i < n; ++i)
			magnitude[i] = std::sqrt(gx->pointer()[i] * gx->pointer()[i] + gy->pointer()[i] * gy->pointer()[i] +
									 gz->pointer()[i] * gz->pointer()[i]);
		std::vector<ImageProcessing::EdgePoint3D> edges;
		ImageProcessing::computeSubpixelEdgeLocationAndOrientation3D(*g, *gx, *gy, *gz,
																	 float(subvoxelRefinementContrast.value), edges);
		const Eigen::Vector3d half = desc.dimensions().cast<double>() / 2.0;
		std::vector<Eigen::Vector3d> points;
		points.reserve(edges.size());
		for (const auto& edge : edges)
			points.push_back((edge.first - half + Eigen::Vector3d::Constant(0.5)).cwiseProduct(spacing));
		m_pointCloud = std::make_unique<PointCloud>(std::move(points), std::vector<Eigen::Vector3d>{}, "Subvoxel Segmentation");
		m_pointCloud->setMatrix(m_input.matrix().inverse());
	}

	OwningDataList SkinSegmentationAlgorithm::takeOutput()
	{
		OwningDataList list;
		if (m_labelMap)
			list.add(std::move(m_labelMap));
		if (m_pointCloud)
			list.add(std::move(m_pointCloud));
		return list;
	}
}
