#include "specialised/SkinSegmentationAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/core/ParallelSize.h"
#include "sdk/core/StringUtils.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/data/DataComponentList.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/geometry/PointCloud.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/StoredThreshold.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/Gradients.h"
#include "sdk/lib/processing/ImageResamplingAlgorithm.h"
#include "sdk/lib/processing/MorphologicalOperationsAlgorithm.h"
#include "sdk/lib/processing/RunLengthComponents.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <exception>

namespace Quorvane
{
	namespace
	{
		constexpr double skinCtThreshold = -400.0;
		constexpr double skinFallbackMean = 30.0;
		// A working grid coarser than this many voxels along an axis no longer shows a body
		// with air around it.
		constexpr int skinMinimumWorkingVoxels = 4;
		// Padding gives the closing room at the volume border: more than the closing's largest
		// radius adds nothing.
		constexpr int skinMaxPaddingSize = 100;
		// The closing's radius (half the kernel size) goes up to the platform morphology's 100.
		constexpr int skinMaxClosingKernelSize = 200;
		// The matting's own range of patch sizes.
		constexpr int skinMaxMattingKernelSize = 1000;
		// The entries of ImageProcessing::PaddingMode, in order.
		constexpr const char* skinPaddingModeNames = "Clamp,Mirror,Minimum,Zero";

		// Why the label map is no segmentation of a body: it holds no body voxel, or nothing else.
		// Empty when it holds both.
		std::string skinCoverageProblem(const MemImage& labels)
		{
			const size_t n = labels.elementCount();
			size_t body = 0;
			if (const auto* bytes = dynamic_cast<const TypedImage<unsigned char>*>(&labels))
				body = n - size_t(std::count(bytes->pointer(), bytes->pointer() + n, 0));
			else
				for (size_t i = 0; i < n; ++i)
					body += labels.valueAt(i) != 0.0;
			if (body == 0)
				return "leaves no voxel in the body";
			if (body == n)
				return "puts every voxel in the body, leaving no background around it";
			return {};
		}

		// The largest "resampleSpacing" that keeps at least skinMinimumWorkingVoxels voxels (or
		// all of them, when the input has fewer) along every axis of the input's focused frame
		// that has more than one, rounded down to the six decimals a published range holds.
		double skinLargestResampleSpacing(const SharedImageSet& input)
		{
			const SharedImage* frame = input.empty() ? nullptr : input.get(-1);
			if (!frame)
				return 0.0;
			const ImageDescriptor desc = frame->descriptor();
			const Eigen::Vector3d extent = desc.extent();
			double largest = std::numeric_limits<double>::infinity();
			for (int a = 0; a < 3; ++a)
				if (desc.dimensions()[a] > 1)
					largest = std::min(largest, extent[a] / double(std::min(desc.dimensions()[a], skinMinimumWorkingVoxels)));
			if (!std::isfinite(largest))
				largest = desc.spacing.maxCoeff();
			return std::floor(largest * 1e6) / 1e6;
		}

		// 1 where channel 0 of `image` reaches the stored threshold (or lies at or below it), kept
		// only on the largest face-connected region; one channel, the image's size and spacing.
		std::unique_ptr<TypedImage<unsigned char>> skinLargestRegion(const MemImage& image, double stored, bool below)
		{
			ImageDescriptor desc(PixelType::UByte, image.dimensions(), 1);
			desc.setSpacing(image.spacing(), image.isMetric());
			auto mask = TypedImage<unsigned char>::create(desc);
			if (!mask)
				return nullptr;
			unsigned char* out = mask->pointer();
			const long long n = (long long)desc.size();
			const size_t channels = size_t(image.channels());
			Utils::typeSwitch(image.type(),
							  [&]<typename T>()
							  {
								  const T* in = static_cast<const TypedImage<T>&>(image).pointer();
								  if constexpr (std::is_integral_v<T>)
									  if (channels == 1 && std::isfinite(stored))
									  {
										  // Integers compare against the integer bound, which vectorises.
										  const double bound = below ? std::floor(stored) : std::ceil(stored);
										  const double lowest = double(std::numeric_limits<T>::lowest());
										  const double highest = double(std::numeric_limits<T>::max());
										  const T b = T(std::clamp(bound, lowest, highest));
										  const bool none = below ? bound < lowest : bound > highest;
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
										  for (long long i = 0; i < n; ++i)
											  out[i] = !none && (below ? in[i] <= b : in[i] >= b);
										  return;
									  }
#pragma omp parallel for schedule(static) if (n >= kParallelElements)
								  for (long long i = 0; i < n; ++i)
								  {
									  const double v = double(in[size_t(i) * channels]);
									  out[i] = (below ? v <= stored : v >= stored) ? 1 : 0;
								  }
							  });
			RunLengthComponents regions;
			if (!regions.compute(out, desc.dimensions(), true))
				return nullptr;
			std::vector<unsigned char> others(regions.components().size(), 1);
			if (const int largest = regions.largest(); largest >= 0)
				others[size_t(largest)] = 0;
			regions.fill(out, others, 0);
			return mask;
		}
	}

	SkinSegmentationAlgorithm::SkinSegmentationAlgorithm(const SharedImageSet& input)
		: m_input(input)
	{
		resampleSpacing.setRange(0.0, skinLargestResampleSpacing(input));
		paddingMode.paramType = PropertiesDetail::ParamType::Enumeration;
		paddingMode.setAttribute("values", skinPaddingModeNames);
		paddingSize.setRange(0, skinMaxPaddingSize);
		closingKernelSize.setRange(0, skinMaxClosingKernelSize);
		mattingKernelSize.setRange(0, skinMaxMattingKernelSize);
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
		const ImageDescriptor desc = image ? image->descriptor() : ImageDescriptor();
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
			const double mean = sum / double(n);
			// Two thirds of the mean true value, which is the true value of the stored mean. Two
			// thirds of the stored mean, read as a true value, would be another value under a
			// shift, and under a negative scale with a shift one beyond the bright end.
			return 2.0 * desc.storageToOriginal(mean) / 3.0;
		}
		return desc.storageToOriginal(2.0 * skinFallbackMean / 3.0);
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
		if (const std::string refusal = unusableSettings(t); !refusal.empty())
		{
			QV_LOG(Log::Error, "", "SkinSegmentation: " + refusal);
			return;
		}

		// Working set: the input, padded and resampled on request.
		const SharedImageSet* working = &m_input;
		std::unique_ptr<SharedImageSet> padded, resampled;
		const int p = paddingSize.value;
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

		// Body mask: channel 0 above the threshold (a true value, compared as the stored value it
		// maps to), its largest face-connected region only.
		const MemImage* focused = working->mem(-1);
		const StoredThreshold body = storedThreshold(focused->descriptor(), t, true);
		std::unique_ptr<TypedImage<unsigned char>> labelMap = skinLargestRegion(*focused, body.value, !body.above);
		if (!labelMap)
			return;
		m_labelMap = std::make_unique<SharedImageSet>(std::shared_ptr<MemImage>(std::move(labelMap)));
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

		// A threshold on the wrong side of every voxel (an automatic one on values it was not made
		// for, or a set one out of the image's range) is a failure, not an empty or full body.
		if (const std::string problem = m_labelMap->mem(-1) ? skinCoverageProblem(*m_labelMap->mem(-1)) : std::string();
			!problem.empty())
		{
			QV_LOG(Log::Error, "", "SkinSegmentation: the threshold " + String::number(t) +
									   (threshold.value ? "" : " (chosen automatically)") + " " + problem +
									   "; set \"threshold\" to a value between the background's and the body's");
			m_labelMap.reset();
			return;
		}

		LabelDataComponent& labels = m_labelMap->components().getOrCreate<LabelDataComponent>();
		labels.setLabelColor(1, Eigen::Vector4d(1.0, 0.7, 0.5, 1.0));
		labels.setLabelName(1, "Skin");
		if (applySubvoxelRefinement.value)
			refineSubvoxel();
		setStatus(Success);
	}

	std::string SkinSegmentationAlgorithm::unusableSettings(double threshold) const
	{
		if (!std::isfinite(threshold))
			return "the threshold must be a finite number, not " + String::number(threshold);
		if (paddingMode.value < ImageProcessing::Clamp || paddingMode.value > ImageProcessing::Zero)
			return "paddingMode " + std::to_string(int(paddingMode.value)) + " is not one of the entries 0 to 3 (" +
				   skinPaddingModeNames + ")";
		const double largestSpacing = skinLargestResampleSpacing(m_input);
		if (!(resampleSpacing.value >= 0.0 && resampleSpacing.value <= largestSpacing))
			return "resampleSpacing " + String::number(double(resampleSpacing.value)) + " is not usable: it must lie from 0 to " +
				   String::number(largestSpacing) + " mm, so that the working grid keeps " +
				   std::to_string(skinMinimumWorkingVoxels) + " voxels along each axis";
		if (padding.value && (paddingSize.value < 0 || paddingSize.value > skinMaxPaddingSize))
			return "paddingSize " + std::to_string(paddingSize.value) + " is not usable: it must lie from 0 to " +
				   std::to_string(skinMaxPaddingSize);
		if (closingKernelSize.value > skinMaxClosingKernelSize)
			return "closingKernelSize " + std::to_string(closingKernelSize.value) + " is above the largest, " +
				   std::to_string(skinMaxClosingKernelSize);
		if (mattingKernelSize.value > skinMaxMattingKernelSize)
			return "mattingKernelSize " + std::to_string(mattingKernelSize.value) + " is above the largest, " +
				   std::to_string(skinMaxMattingKernelSize);
		return {};
	}

	bool SkinSegmentationAlgorithm::fillPockets(const Eigen::Matrix4d& matrix)
	{
		MemImage* labels = m_labelMap->mem(-1);
		if (!labels || labels->type() != PixelType::UByte || labels->channels() != 1)
			return false;
		// Every background region apart, with its bounds.
		const Eigen::Vector3i d = labels->dimensions();
		unsigned char* data = static_cast<TypedImage<unsigned char>*>(labels)->pointer();
		RunLengthComponents regions;
		if (!regions.compute(data, d, false))
			return false;
		// The axis along the body: the image axis onto which world z maps most strongly.
		const double a = std::abs(matrix(0, 2)), b = std::abs(matrix(1, 2)), c = std::abs(matrix(2, 2));
		const int exempt = c > std::max(a, b) ? 2 : b > a ? 1 : 0;
		const auto& components = regions.components();
		std::vector<unsigned char> pocket(components.size(), 0);
		for (size_t k = 0; k < components.size(); ++k)
		{
			bool touches = false;
			for (int axis = 0; axis < 3; ++axis)
				if (axis != exempt && (components[k].lower[axis] == 0 || components[k].upper[axis] == d[axis] - 1))
					touches = true;
			pocket[k] = !touches;
		}
		regions.fill(data, pocket, 1);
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
		// Edge points of the label map padded by 2 voxels on every side, computed near the surface only.
		constexpr int pad = 2;
		const MemImage& labels = *m_labelMap->mem(-1);
		std::vector<ImageProcessing::EdgePoint3D> edges;
		if (!ImageProcessing::computeSubpixelSurfacePoints3D(labels, pad, float(subvoxelRefinementContrast.value), edges))
			return;
		const Eigen::Vector3d spacing = m_input.get(-1)->spacing();
		const Eigen::Vector3d half = (labels.dimensions() + Eigen::Vector3i::Constant(2 * pad)).cast<double>() / 2.0;
		std::vector<Eigen::Vector3d> points;
		points.reserve(edges.size());
		for (const auto& edge : edges)
			points.push_back((edge.first - half + Eigen::Vector3d::Constant(0.5)).cwiseProduct(spacing));
		m_pointCloud = std::make_unique<PointCloud>(std::move(points), std::vector<Eigen::Vector3d>{}, "Subvoxel Segmentation");
		// The points are in the input's image coordinates: they reach the world as its voxels do.
		m_pointCloud->setMatrixToWorld(m_input.matrix().inverse());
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
