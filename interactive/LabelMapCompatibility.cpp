/*
 * Checks a label set against an image set, repairs it to fit, and looks up label values at world
 * points. Creating a map is a repair of an empty set: createCompatibleLabelMap passes a set
 * without frames to ensureCompatibleLabelMap, whose append loop then fills it. The lookups turn a
 * world point into pixel coordinates, directly or through the surface hit of a volume view, and
 * end in valueAtPixel, where the NaN of a missed surface becomes an empty result.
 */
#include "interactive/LabelMapCompatibility.h"

#include "sdk/gl/GlVolumeView.h"
#include "sdk/gl/ViewState.h"
#include "sdk/lib/data/ImageInfoDataComponent.h"
#include "sdk/lib/processing/ImageProcessing.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <new>

namespace Quorvane::Seg
{
	namespace
	{
		std::optional<uint8_t> valueAtPixel(const SharedImage& frame, const Eigen::Vector3d& p)
		{
			// The cast gives null both for a missing CPU image and for another pixel type, so such
			// frames yield no value instead of being misread.
			const auto* image = dynamic_cast<const TypedImage<unsigned char>*>(frame.mem());
			if (!image || image->channels() < 1)
				return std::nullopt;
			// Truncation toward zero: −0.2 still reads pixel 0, so the valid range is (−1, size).
			// Comparing before converting also keeps NaN and huge coordinates out of the cast.
			const Eigen::Vector3d size(image->width(), image->height(), image->slices());
			for (int axis = 0; axis < 3; ++axis)
				if (!(p[axis] > -1.0 && p[axis] < size[axis]))
					return std::nullopt;
			return image->at(int(p.x()), int(p.y()), int(p.z()), 0);
		}

		bool topDown(const SharedImageSet& set)
		{
			bool value = false;
			set.properties().param("topDown", value);
			return value;
		}

		std::string today()
		{
			const std::time_t now = std::time(nullptr);
			std::tm local{};
			localtime_r(&now, &local);
			char buffer[20] = {};
			std::strftime(buffer, sizeof(buffer), "%Y%m%d", &local);
			return buffer;
		}
	}

	int isCompatibleLabelMap(const SharedImageSet& image, const SharedImageSet& labels, bool relaxed)
	{
		if (!relaxed)
		{
			if (labels.modality() != Data::LABEL)
				return NotLabelModality;
			if (labels.size() != image.size())
				return FrameCountMismatch;
		}
		// In strict mode the sizes are equal by now. In relaxed mode 5 image frames and 3 label
		// frames give 3 tested pairs, and an empty set counts as compatible.
		const int n = std::min(image.size(), labels.size());
		for (int i = 0; i < n; ++i)
		{
			const Image* label = labels.img(i);
			const Image* reference = image.img(i);
			if (!label || label->type() != PixelType::UByte)
				return NotUnsigned8Bit;
			if (label->channels() != 1)
				return NotOneChannel;
			if (!Image::compatible(reference, label, true, false, false))
				return GridMismatch;
			// The world grid comes before the raw spacing, so a pair that fails both reports
			// GridMismatch.
			if (!relaxed && !sameWorldGrid(image.get(i), labels.get(i)))
				return GridMismatch;
			if (!relaxed && reference->spacing() != label->spacing())
				return SpacingMismatch;
		}
		return Compatible;
	}

	void ensureCompatibleLabelMap(const SharedImageSet& image, SharedImageSet& labels)
	{
		const bool referenceTopDown = topDown(image);
		// A differing flag is taken over from the image in any case, but pixels are flipped only
		// for a single-slice ultrasound image with at least two rows. This runs before frames are
		// appended, so only frames already present are touched.
		if (referenceTopDown != topDown(labels))
		{
			const Image* focused = image.img(-1);
			if (image.modality() == Data::ULTRASOUND && focused && focused->slices() <= 1 && focused->height() >= 2)
			{
				for (int i = 0; i < labels.size(); ++i)
					if (MemImage* frame = labels.mem(i))
					{
						ImageProcessing::computeFlipped(*frame, 1);
						labels.get(i)->setDirtyMem();
					}
			}
			labels.properties().setParam("topDown", referenceTopDown);
		}

		while (labels.size() > image.size())
			labels.removeLast();
		// The start index is read once, while the set grows inside the loop: 3 label frames
		// against 5 image frames append for i = 3 and i = 4.
		for (int i = labels.size(); i < image.size(); ++i)
		{
			const Image* reference = image.img(i);
			ImageDescriptor desc(PixelType::UByte, reference->dimensions(), 1);
			desc.setSpacing(reference->spacing(), reference->isMetric());
			std::shared_ptr<MemImage> zeros = TypedImage<unsigned char>::zeros(desc);
			if (!zeros)
				throw std::bad_alloc();
			auto frame = std::make_shared<SharedImage>(std::move(zeros));
			labels.add(frame, image.matrix(i));
		}
		labels.setModality(Data::LABEL);
		// Kept and appended frames are treated alike, because a kept frame may still carry another
		// spacing or pose.
		for (int j = 0; j < labels.size(); ++j)
		{
			const Image* reference = image.img(j);
			labels.get(j)->setSpacing(reference->spacing(), reference->isMetric());
			labels.get(j)->setMatrix(image.matrix(j));
		}

		if (const auto* info = image.components().get<ImageInfoDataComponent>())
		{
			auto& target = labels.components().getOrCreate<ImageInfoDataComponent>();
			target.copyDescriptionFrom(*info);
			// The copied description brings the image's date with it, so the current local day
			// must be written after the copy.
			target.date = today();
		}
	}

	std::unique_ptr<SharedImageSet> createCompatibleLabelMap(const SharedImageSet& image)
	{
		auto labels = std::make_unique<SharedImageSet>();
		ensureCompatibleLabelMap(image, *labels);
		return labels;
	}

	Eigen::Vector3d getPixelCoordinatesAt(const SharedImage& frame, const Eigen::Vector3d& world)
	{
		return frame.worldToPixel(world) + Eigen::Vector3d::Constant(0.5);
	}

	Eigen::Vector3d getPixelCoordinatesAt(const SharedImage& frame, const GlView& view, const Eigen::Vector3d& world)
	{
		const auto* volumeView = dynamic_cast<const GlVolumeView*>(&view);
		if (!volumeView)
			return getPixelCoordinatesAt(frame, world);

		const Eigen::Vector3d window = view.state().project(world, false);
		const Eigen::Vector4i& viewport = view.state().viewport();
		const auto nowhere = Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
		// A point far outside the window (or behind a degenerate camera) has no view pixel.
		if (!(std::abs(window.x()) < 1e9 && std::abs(window.y()) < 1e9))
			return nowhere;
		// Window coordinates include the viewport's origin, while the hit test takes pixels
		// relative to it: window x 450 with a viewport starting at 400 gives 50.
		const Eigen::Vector2i pixel(int(window.x()) - viewport.x(), int(window.y()) - viewport.y());
		const std::optional<Eigen::Vector3d> hit = volumeView->firstHitpointLocation(pixel, 5);
		if (!hit)
			return nowhere;
		// The step runs from the given point through the hit: a point at z = 0 with a hit at z =
		// 10 reads at z = 11. If both coincide the vector stays zero and the hit itself is used.
		Eigen::Vector3d beyond = *hit - world;
		if (beyond.squaredNorm() > 0.0)
			beyond.normalize();
		return getPixelCoordinatesAt(frame, Eigen::Vector3d(*hit + beyond));
	}

	std::optional<uint8_t> getValueAt(const SharedImage& frame, const Eigen::Vector3d& world)
	{
		return valueAtPixel(frame, getPixelCoordinatesAt(frame, world));
	}

	std::optional<uint8_t> getValueAt(const SharedImage& frame, const GlView& view, const Eigen::Vector3d& world)
	{
		return valueAtPixel(frame, getPixelCoordinatesAt(frame, view, world));
	}
}
