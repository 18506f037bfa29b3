#include "specialised/MaskFluoroImageAlgorithm.h"

#include "imagemath/ImageMath.h"
#include "sdk/core/Log.h"
#include "sdk/gl/ExplicitMask.h"
#include "sdk/lib/algorithm/AlgorithmUtils.h"
#include "sdk/lib/algorithm/Progress.h"
#include "sdk/lib/image/CroppingMask.h"
#include "sdk/lib/image/FiniteVoxels.h"
#include "sdk/lib/image/IntensityMask.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"
#include "sdk/lib/processing/CircleHoughTransform.h"
#include "sdk/lib/processing/ConnectedComponentsAlgorithm.h"
#include "sdk/lib/processing/FiniteValues.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/processing/RelativeFloatCopy.h"
#include "sdk/lib/processing/ImageResizing.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <vector>

namespace Quorvane
{
	namespace
	{
		// Corner rounding that turns the square around the found circle into the disc.
		constexpr double maskFluoroDiscRounding = 100.0;
		// Pixels of a mask image that are set.
		size_t maskFluoroInsideCount(const TypedImage<std::uint8_t>& mask)
		{
			const std::uint8_t* v = mask.pointer();
			return size_t(std::count_if(v, v + mask.elementCount(), [](std::uint8_t x) { return x != 0; }));
		}
	}

	MaskFluoroImageAlgorithm::MaskFluoroImageAlgorithm(SharedImage& frame)
		: m_frame(frame)
	{
		const ImageDescriptor desc = frame.descriptor();
		const int d = std::min(desc.width, desc.height);
		radiusRange.setValue(Eigen::Vector2i(d / 3, d / 2 + 10));
		mode.paramType = PropertiesDetail::ParamType::Enumeration;
		mode.setAttribute("values", "ImageIntensifier,FlatField");
		margin.setRange(0, INT_MAX);
		downsampleFactor.setRange(0, INT_MAX);
	}

	MaskFluoroImageAlgorithm::~MaskFluoroImageAlgorithm() = default;

	bool MaskFluoroImageAlgorithm::createCompatible(const DataList& data, Algorithm** algorithm)
	{
		if (data.size() != 1)
			return false;
		SharedImageSet* set = data.getImage(Data::IMAGE, Data::NONE);
		if (!set || set->size() != 1)
			return false;
		if (algorithm)
			*algorithm = new MaskFluoroImageAlgorithm(*set->get(0));
		return true;
	}

	void MaskFluoroImageAlgorithm::compute()
	{
		setStatus(Error);
		const Eigen::Vector2i radii = radiusRange.value;
		if (downsampleFactor.value < 0 || radii.x() > radii.y() || (radii.array() < 0).any() || margin.value < 0)
			return;
		try
		{
			Progress::Task task(progress(), 100, "Masking the field of view...");
			const MemImage* mem = m_frame.mem();
			// The circle search works on edges, differences of values: it takes true values less
			// a reference near them, so that raw offsets near 3.2e9 keep their contrast. The flat
			// field compares true values with 0 and with their grey, so it takes them as they are.
			std::unique_ptr<TypedImage<float>> image =
				!mem ? nullptr
				: mode.value == ImageIntensifier ? ImageProcessing::createFloatAboutReference(*mem)
												  : ImageProcessing::createFloat(*mem, ImageProcessing::TrueValues);
			if (!image)
				throw std::bad_alloc();
			bool done = false;
			if (mode.value == ImageIntensifier)
				done = maskIntensifier(*image, task);
			else if (mode.value == FlatField)
				done = maskFlatField(*image, task);
			if (done)
			{
				task.advanceTo(task.steps());
				setStatus(Success);
			}
		}
		catch (const std::exception&)
		{
			QV_LOG(Log::Error, "MaskFluoroImage", "Memory allocation failed");
		}
	}

	bool MaskFluoroImageAlgorithm::maskIntensifier(const TypedImage<float>& image, Progress::Task& task)
	{
		std::unique_ptr<TypedImage<float>> working = ImageProcessing::createGrayscale<float>(image, -1, 0);
		if (!working)
			throw std::bad_alloc();
		// The circle search takes as edges the gradients that reach a fraction of the strongest
		// one: a single saturated pixel would lift that bar above the rim of the field of view.
		std::vector<float> scratch;
		if (!ImageProcessing::clampOutliers(working->pointer(), working->elementCount(), scratch))
		{
			QV_LOG(Log::Error, "MaskFluoroImage", std::string("No circle can be found: ") + kNoFiniteVoxelMessage);
			return false;
		}
		// A factor of 0 leaves the image as it is, like 1, and scales the radii by 1.
		const int f = std::max(1, downsampleFactor.value);
		if (f > 1)
		{
			working = ImageProcessing::createDownsampled<float>(*working, f, f, 1, false, ImageProcessing::BlockMean);
			if (!working)
				throw std::bad_alloc();
		}
		const int r0 = int(std::floor(double(radiusRange.value.x()) / f));
		const int r1 = int(std::ceil(double(radiusRange.value.y()) / f));
		const int w = working->width(), h = working->height();
		// Centres stay at least r0 pixels from every edge; the transform clips the region.
		CircleHoughTransform hough(*working, Eigen::Vector4i(r0, r0, std::max(0, w - 2 * r0), std::max(0, h - 2 * r0)),
								   Eigen::Vector2i(r0, r1));
		// The float copy, the grey copy and the outliers were three passes over the frame; the
		// search moves the rest of the bar by the pixels and cells it visits.
		const double preparation = 3.0 * double(image.width()) * double(image.height());
		const int searchStart = int(100.0 * preparation / (preparation + hough.work()));
		task.advanceTo(searchStart);
		SubTaskProgress houghProgress(task, searchStart, 100);
		if (!hough.compute(0.04, 0.0, &houghProgress) || !hough.strongest())
		{
			setStatus(Success);
			return true;
		}
		const CircleHoughTransform::Circle& chosen = *hough.strongest();
		const double cx = double(chosen.centre.x()) * f, cy = double(chosen.centre.y()) * f;
		const double R = double(f) * chosen.radius - margin.value;
		const ImageDescriptor frame = m_frame.descriptor();
		auto mask = std::make_shared<CroppingMask>(Eigen::Vector3i(frame.width, frame.height, 1));
		mask->setRounding(maskFluoroDiscRounding);
		mask->setBorder(Eigen::Vector3i(int(std::ceil(cx - R)), int(std::ceil(cy - R)), 0),
						Eigen::Vector3i(int(std::floor(frame.width - 1 - cx - R)), int(std::floor(frame.height - 1 - cy - R)), 0));
		m_frame.setMask(mask);
		return true;
	}

	bool MaskFluoroImageAlgorithm::maskFlatField(TypedImage<float>& image, Progress::Task& task)
	{
		const IntensityMask exposed(image, 0.0);
		std::unique_ptr<TypedImage<std::uint8_t>> exposedImage = exposed.createExplicitMask(m_frame);
		if (!exposedImage)
			return false;
		if (maskFluoroInsideCount(*exposedImage) == 0)
		{
			QV_LOG(Log::Error, "MaskFluoroImage",
				   "The field of view is empty: no pixel of the frame lies above 0, the level that tells the exposed "
				   "field from the unexposed border");
			return false;
		}
		task.advanceTo(20);
		SharedImage exposedFrame(std::shared_ptr<MemImage>(std::move(exposedImage)));
		Properties properties;
		properties.setParam("Keep Largest", 1);
		SubTaskProgress componentsProgress(task, 20, 60);
		auto components = AlgorithmUtils::execute<ConnectedComponentsAlgorithm>(std::vector<SharedImage*>{&exposedFrame},
																				properties, &componentsProgress);
		task.advanceTo(60);
		std::unique_ptr<SharedImageSet> componentSet = components ? components->extractFirstImage() : nullptr;
		if (!componentSet || !componentSet->getShared(-1) || !componentSet->mem(-1))
			return false;
		std::shared_ptr<SharedImage> component = componentSet->getShared(-1);

		// Columns to cut: up to and including the rightmost one holding a coloured pixel, whose
		// channels deviate from their grey (length / √3 in every channel) by more than the
		// threshold in sum; 0 when no pixel is coloured.
		int cutColumns = 0;
		if (image.channels() >= 3)
		{
			using namespace ImageMath;
			Array<TypedImage<float>, float> A(&image);
			const internal::ChannelSwizzleViewTpl S(A, {0, 1, 2});
			const auto L = internal::ChannelReductionTpl(S, ImgOps::length()).streamChannels(3) / 1.7320508075688772;
			const auto C = (L - S).abs().channelSum();
			const auto columns =
				(C > colorThreshold.value) * (makeCoordinates(m_frame, CoordinateType::Pixel).x() + Scalar<double>(1.0));
			const Eigen::VectorXd largest = columns.max(nullptr);
			if (largest.size() > 0 && std::isfinite(largest[0]))
				cutColumns = std::clamp(int(largest[0]), 0, image.width());
		}
		QV_LOG(Log::Info, "", "Upper bound is " + std::to_string(std::max(0, cutColumns - 1)));
		task.advanceTo(80);

		// The field is rectangular: the crop only cuts the overlay columns (no corner rounding).
		CroppingMask crop(image.dimensions());
		crop.setBorder(Eigen::Vector3i(cutColumns, 0, 0), Eigen::Vector3i::Zero());
		std::unique_ptr<TypedImage<std::uint8_t>> cropImage = crop.createExplicitMask(m_frame);
		if (!cropImage)
			return false;
		ImageMath::Array<SharedImage> componentLeaf(*component);
		ImageMath::Array<TypedImage<std::uint8_t>, std::uint8_t> cropLeaf(cropImage.get());
		componentLeaf *= ImageMath::internal::ChannelSwizzleViewTpl(cropLeaf, {0});

		const auto* typed = dynamic_cast<const TypedImage<std::uint8_t>*>(component->mem());
		if (typed && maskFluoroInsideCount(*typed) == 0)
		{
			QV_LOG(Log::Error, "MaskFluoroImage",
				   "The field of view is empty: the columns up to the rightmost coloured pixel (" +
					   std::to_string(cutColumns) + ") cover all of the exposed field");
			return false;
		}
		std::shared_ptr<ExplicitMask> mask = typed ? ExplicitMask::convert(*typed) : nullptr;
		if (!mask)
			return false;
		m_frame.setMask(mask);
		return true;
	}

	OwningDataList MaskFluoroImageAlgorithm::takeOutput()
	{
		return {};
	}
}
