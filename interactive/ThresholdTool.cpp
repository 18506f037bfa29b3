#include "interactive/ThresholdTool.h"

#include "interactive/MaskFit.h"
#include "interactive/ThresholdOverlay.h"
#include "sdk/core/Log.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/GlMask.h"
#include "sdk/gl/GlUtils.h"
#include "sdk/gl/GlView.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/lib/image/GridMatch.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/StoredThreshold.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

namespace Quorvane::Seg
{
	namespace
	{
		constexpr const char* thresholdToolCategory = "ThresholdTool";

		/// The smallest float not below `value` (NaN stays NaN).
		float floatAtOrAbove(double value)
		{
			constexpr double largest = std::numeric_limits<float>::max();
			if (value > largest)
				return std::numeric_limits<float>::infinity();
			if (value < -largest)
				return value == -std::numeric_limits<double>::infinity() ? -std::numeric_limits<float>::infinity() : -float(largest);
			const float f = float(value);
			return double(f) < value ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
		}

		/// The largest float not above `value` (NaN stays NaN).
		float floatAtOrBelow(double value)
		{
			return -floatAtOrAbove(-value);
		}

		/// A float's place in the order of floats as an unsigned integer, −0 and +0 at one place;
		/// the shaders' IMAGE_KEY gives the same for the bits they read.
		std::uint32_t floatOrderKey(float value)
		{
			const auto bits = std::bit_cast<std::uint32_t>(value);
			constexpr std::uint32_t sign = 0x80000000u;
			return bits & sign ? sign - (bits & ~sign) : sign + bits;
		}
	}

	ThresholdTool::ThresholdTool(DisplayWidgetMultiAdapter display)
		: m_display(display)
	{
		if (m_display.isValid())
			m_overlay = std::make_unique<ThresholdOverlay>(*this);
	}

	ThresholdTool::~ThresholdTool()
	{
		disable();
		m_overlay.reset();
	}

	void ThresholdTool::setTargetLabelMap(const SharedImageSet* image, SharedImageSet* labelMap)
	{
		if (bool(image) != bool(labelMap))
		{
			QV_LOG(Log::Error, thresholdToolCategory, "Both or none of 'image' and 'labelMap' must be set");
			return;
		}
		if (!m_enabled)
		{
			m_image = image;
			m_labelMap = labelMap;
			return;
		}
		disable();
		m_image = image;
		m_labelMap = labelMap;
		if (image)
			enable();
	}

	void ThresholdTool::repaint() const
	{
		if (m_enabled)
			m_display.update();
	}

	void ThresholdTool::setActiveLabel(unsigned char label)
	{
		m_activeLabel = label;
		repaint();
	}

	void ThresholdTool::setPreserveLabel(unsigned char label, bool locked)
	{
		m_lockedLabels.setLocked(label, locked);
		repaint();
	}

	void ThresholdTool::setRangeStorage(double low, double high)
	{
		m_low = low;
		m_high = high;
		m_rangeOriginal = false;
		repaint();
	}

	void ThresholdTool::setRangeOriginal(double low, double high)
	{
		m_low = low;
		m_high = high;
		m_rangeOriginal = true;
		repaint();
	}

	void ThresholdTool::updatePreview()
	{
		repaint();
	}

	void ThresholdTool::enable()
	{
		if (m_enabled)
			return;
		if (m_overlay)
		{
			for (int i = 0; i < m_display.number2DViews(); ++i)
				if (GlView* view = m_display.view2D(i).view())
					view->addObject(m_overlay.get());
			for (int i = 0; i < m_display.numberSliceViews(); ++i)
				if (GlView* view = m_display.viewSlice(i).view())
					view->addObject(m_overlay.get());
		}
		m_enabled = true;
	}

	void ThresholdTool::disable()
	{
		if (!m_enabled)
			return;
		if (m_overlay)
		{
			for (int i = 0; i < m_display.number2DViews(); ++i)
				if (GlView* view = m_display.view2D(i).view())
					view->removeObject(m_overlay.get());
			for (int i = 0; i < m_display.numberSliceViews(); ++i)
				if (GlView* view = m_display.viewSlice(i).view())
					view->removeObject(m_overlay.get());
			m_overlay->releaseResources();
		}
		m_enabled = false;
	}

	bool ThresholdTool::readsFloatBits(const ImageDescriptor& frame)
	{
		return frame.pixelType == PixelType::Float || frame.pixelType == PixelType::Double;
	}

	std::string ThresholdTool::imageDefines(const ImageDescriptor& frame, bool is3D)
	{
		if (readsFloatBits(frame))
			return fmt::format("#define IMAGE_SAMPLER usampler{}D\n#define IMAGE_VALUE uint\n"
							   "#define IMAGE_KEY(bits) ((bits) >= 0x80000000u ? 0x80000000u - ((bits) & 0x7FFFFFFFu) "
							   ": 0x80000000u + (bits))\n",
							   is3D ? 3 : 2);
		const std::string prefix = GlImage::samplerPrefix(frame.pixelType);
		if (prefix.empty())
			return {};
		return fmt::format("#define IMAGE_SAMPLER {}sampler{}D\n#define IMAGE_VALUE {}\n", prefix, is3D ? 3 : 2,
						   prefix == "i" ? "int" : "uint");
	}

	void ThresholdTool::setRangeArguments(GL::Program& program, const SharedImage& frame) const
	{
		const ImageDescriptor d = frame.descriptor();
		double low = m_low, high = m_high;
		// A negative value scale turns the stored range round.
		if (m_rangeOriginal)
			std::tie(low, high) = storedRange(d, low, high);
		// Integer images: the whole stored values inside [low, high] (none when the first is
		// beyond the last).
		const auto wholeValues = [&]<typename T>() -> std::optional<std::pair<double, double>>
		{
			const double first = std::max(std::ceil(low), double(std::numeric_limits<T>::lowest()));
			const double last = std::min(std::floor(high), double(std::numeric_limits<T>::max()));
			if (!(first <= last))
				return std::nullopt;
			return std::pair{first, last};
		};
		// 32-bit integers are read as they are stored.
		const auto setStored = [&]<typename T>()
		{
			const auto range = wholeValues.operator()<T>();
			program.setArgument("u_low", range ? T(range->first) : T(1));
			program.setArgument("u_high", range ? T(range->second) : T(0));
		};
		// Narrower integers are read as floats on the normalised scale, each stored value within
		// a rounding error of its exact place there: the bounds go half a step outside the first
		// and the last value, where no stored value can fall on either side by rounding.
		const auto setBetweenSteps = [&]<typename T>()
		{
			const auto range = wholeValues.operator()<T>();
			const double step = GlUtils::storageToNormalized(d, 1.0);
			program.setArgument("u_low", range ? float((range->first - 0.5) * step) : 1.0f);
			program.setArgument("u_high", range ? float((range->second + 0.5) * step) : 0.0f);
		};
		switch (d.pixelType)
		{
		case PixelType::Int: setStored.operator()<int>(); break;
		case PixelType::UInt: setStored.operator()<unsigned int>(); break;
		case PixelType::Byte: setBetweenSteps.operator()<std::int8_t>(); break;
		case PixelType::UByte: setBetweenSteps.operator()<std::uint8_t>(); break;
		case PixelType::Short: setBetweenSteps.operator()<std::int16_t>(); break;
		case PixelType::UShort: setBetweenSteps.operator()<std::uint16_t>(); break;
		case PixelType::Float:
		case PixelType::Double:
		{
			// Read as the floats' places in their order: the places of the nearest floats inside
			// the range (none when the first is beyond the last, or an end is not a number).
			const float first = floatAtOrAbove(low), last = floatAtOrBelow(high);
			const bool any = first <= last;
			program.setArgument("u_low", any ? floatOrderKey(first) : 1u);
			program.setArgument("u_high", any ? floatOrderKey(last) : 0u);
			break;
		}
		default:
			// Half floats are read as floats: the nearest floats inside the range.
			program.setArgument("u_low", floatAtOrAbove(GlUtils::storageToNormalized(d, low)));
			program.setArgument("u_high", floatAtOrBelow(GlUtils::storageToNormalized(d, high)));
		}
	}

	GlMask* ThresholdTool::maskFor(const SharedImage& frame) const
	{
		return m_mask ? m_mask : dynamic_cast<GlMask*>(frame.mask().get());
	}

	void ThresholdTool::apply(int frame)
	{
		if (!m_image || !m_labelMap || m_image->empty() || m_image->size() != m_labelMap->size() || m_low == m_high)
			return;
		// −1 is the focused frame, as everywhere for image sets.
		const int index = m_image->resolve(frame);
		if (index < 0 || frame < -1)
		{
			QV_LOG(Log::Error, thresholdToolCategory,
				   "Cannot apply the threshold to frame " + std::to_string(frame) + ": the image has " +
					   std::to_string(m_image->size()) + " frames");
			return;
		}
		SharedImage& imageFrame = *m_image->get(index);
		SharedImage& labelFrame = *m_labelMap->get(index);
		// The label frame takes the image frame's voxels one for one, as label values of one byte.
		std::string why = gridMismatch(imageFrame, labelFrame);
		if (why.empty() && labelFrame.descriptor().pixelType != PixelType::UByte)
			why = "its labels are not of one byte";
		if (!why.empty())
		{
			QV_LOG(Log::Error, thresholdToolCategory,
				   "The label frame " + std::to_string(index) + " does not fit image frame " + std::to_string(index) +
					   " (" + why + "): the threshold is not applied");
			return;
		}
		const bool is3D = imageFrame.descriptor().slices > 1;
		const std::string defines =
			GL::ImageProgram::genericSamplerDefine(is3D) + imageDefines(imageFrame.descriptor(), is3D);
		if (!m_applyProgram || m_applyProgram->defines() != defines)
		{
			m_applyProgram = std::make_unique<GL::ImageProgram>("ThresholdToolApply.frag", defines, true,
																 GL::ImageProgram::NormalizedTexCoords, GL::CompileOnEnable);
			m_applyMask = {};
		}
		GL::ImageProgram& program = *m_applyProgram;
		GlMask* mask = maskFor(imageFrame);
		if (!maskFitsFrame(mask, imageFrame, "threshold mask", "image frame " + std::to_string(index), thresholdToolCategory,
						   "labelled"))
			return;
		GlMask::useInclude(program, m_applyMask, mask, "mask");
		const GlImage* imageGl = readsFloatBits(imageFrame.descriptor()) ? m_applyBits.of(imageFrame) : imageFrame.gl();
		GlImage* labelGl = labelFrame.gl();
		if (!imageGl || !labelGl)
		{
			QV_LOG(Log::Error, thresholdToolCategory, "Cannot bring frame " + std::to_string(frame) + " onto the GPU");
			return;
		}
		// The result goes into a texture of its own, which then replaces the label frame's.
		GlImage result(labelGl->descriptor(), labelGl->internalFormat());
		if (!program.enable())
			return;
		m_applyMask.include->setIncludeArguments(program);
		setRangeArguments(program, imageFrame);
		program.setArgument("u_label", float(m_activeLabel) / 255.0f);
		program.setArgument("u_preserveLabels", m_lockedLabels.flags());
		program.setArgument("u_image", imageGl->texture());
		program.setArgument("u_labelMap", labelGl->texture());
		const bool ok = program.compute(result.texture());
		program.unbindImages();
		program.disable();
		if (!ok || !labelGl->swapTexID(result))
		{
			QV_LOG(Log::Error, thresholdToolCategory, "The threshold could not be applied to frame " + std::to_string(frame));
			return;
		}
		labelFrame.setDirtyGl();
		m_display.update();
	}
}
