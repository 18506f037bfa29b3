#include "sdk/gl/GlSliceView.h"

#include "sdk/gl/GlImage.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/Sampler.h"
#include "sdk/gl/StateGuard.h"
#include "sdk/gl/VertexBuffer.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/processing/FiniteValues.h"

#include <Eigen/LU>
#include <epoxy/gl.h>

#include <fmt/format.h>

namespace Quorvane
{
	namespace
	{
		bool isIntegerType(PixelType type)
		{
			return type == PixelType::Int || type == PixelType::UInt;
		}
	}

	GlSliceView::GlSliceView(int width, int height)
		: GlView(width, height)
	{
	}

	GlSliceView::~GlSliceView() = default;

	void GlSliceView::setImageData(SharedImageSet* data, int axis)
	{
		m_slice.setImageData(data, axis);
		setVisibleData(data ? DataList{data} : DataList{});
	}

	void GlSliceView::setZoom(double zoom)
	{
		if (zoom > 0.0 && std::isfinite(zoom))
			m_zoom = zoom;
	}

	void GlSliceView::updateCamera()
	{
		const Slice& s = m_slice.slice();
		state().setViewMatrix(s.matrix().inverse());
		// Pixels per millimetre such that the rectangle fits, then the visible half extents.
		const double w = s.width() > 0.0 ? s.width() : width();
		const double h = s.height() > 0.0 ? s.height() : height();
		const double scale = std::min(width() / w, height() / h) * m_zoom;
		const double halfWidth = 0.5 * width() / scale;
		const double halfHeight = 0.5 * height() / scale;
		// Slice-space depth range kept deep, so objects off the plane are still drawn.
		const double depth = 1e5;
		Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
		projection(0, 0) = 1.0 / halfWidth;
		projection(1, 1) = -1.0 / halfHeight;
		projection(2, 2) = -1.0 / depth;
		state().setProjectionMatrix(projection);
	}

	GL::Program* GlSliceView::program(const std::string& defines)
	{
		auto& slot = m_programs[defines];
		if (!slot)
		{
			slot = std::make_unique<GL::Program>();
			slot->createVertexFragment("QuorvaneGL/FixedFunctionPipeline.vert", "QuorvaneGL/SliceImage.frag", defines);
		}
		return slot->isValid() ? slot.get() : nullptr;
	}

	bool GlSliceView::integerValuesExactInFloat(const SharedImage& frame)
	{
		if (m_integerRangeRevision == frame.revision() && m_integerRangeRevision != 0)
			return m_integerRangeExactInFloat;
		const MemImage* values = frame.mem();
		if (!values)
			return false;
		// Every integer up to 2^24 in magnitude is a float.
		constexpr double exactLimit = 16777216.0;
		const Eigen::Vector2d range = ImageProcessing::finiteValueRange(*values);
		m_integerRangeRevision = frame.revision();
		m_integerRangeExactInFloat = range[0] >= -exactLimit && range[1] <= exactLimit;
		return m_integerRangeExactInFloat;
	}

	void GlSliceView::drawContent()
	{
		SharedImageSet* data = m_slice.imageData();
		SharedImage* frame = data ? data->get(-1) : nullptr;
		if (!frame)
			return;
		const ImageDescriptor frameDesc = frame->descriptor();
		const bool isLabel = data->modality() == Data::LABEL && frameDesc.channels == 1;

		// Grey = (true − (level − window / 2)) / window, computed by the shader as
		// (texel − u_low) · u_gain in the texture's own units: both are worked out here in double,
		// so a negative value scale maps the true values the right way round.
		double low = 0.0, gain = 1.0;
		SharedImage* shown = frame;
		if (!isLabel)
		{
			const auto& options = LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(*data);
			const double level = options.level();
			// A zero window would divide by zero: show a hard threshold at the level instead.
			const double window = options.window() > 0.0 ? options.window() : 1e-12 * std::max(1.0, std::abs(level));
			const double lowTrue = level - 0.5 * window;
			const double valueScale = GlImage::textureValueScale(frameDesc.pixelType);
			low = frameDesc.originalToStorage(lowTrue) * valueScale;
			gain = 1.0 / (window * frameDesc.scale * valueScale);
			// Values a float texture cannot hold, or a mapping a float shader cannot follow, are
			// shown from a copy on a unit scale made in double. 32-bit integers are read straight
			// from their integer texture when every one is exact in float, as those of the
			// narrower types are.
			const bool wideInteger = frameDesc.pixelType == PixelType::Int || frameDesc.pixelType == PixelType::UInt;
			const bool floatHolds =
				frameDesc.pixelType != PixelType::Double && (!wideInteger || integerValuesExactInFloat(*frame));
			const bool floatMaps = std::abs(gain) >= 1e-30 && std::abs(gain) <= 1e30 && std::abs(low) <= 1e30;
			if (!floatHolds || !floatMaps)
			{
				shown = m_unitScaled.copyOf(*frame);
				if (!shown)
					return;
				low = (lowTrue - m_unitScaled.low()) / m_unitScaled.range();
				gain = m_unitScaled.range() / window;
			}
		}
		GlImage* image = shown->gl();
		if (!image || !image->isValid())
			return;
		const ImageDescriptor desc = image->descriptor();
		const bool is3D = image->texture().is3D();
		std::shared_ptr<SharedImage> lut;
		GlImage* lutImage = nullptr;
		if (isLabel)
		{
			lut = LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*data).colormap2d();
			lutImage = lut ? lut->gl() : nullptr;
			if (!lutImage)
				return;
		}
		std::string defines = fmt::format("#define SAMPLER_TYPE {}sampler{}D\n#define CHANNELS {}\n",
										  GlImage::samplerPrefix(desc.pixelType),
										  is3D ? 3 : 2, std::min(desc.channels, 4));
		if (is3D)
			defines += "#define IMAGE_3D\n";
		if (isLabel)
			defines += "#define LABEL_LUT\n";
		GL::Program* prog = program(defines);
		if (!prog)
			return;

		if (!m_corners)
			m_corners = std::make_unique<GL::VertexBuffer>(GL_DYNAMIC_DRAW);
		std::vector<Eigen::Vector3f> corners;
		for (int i = 0; i < 4; ++i)
			corners.push_back(m_slice.slice().corner(i).cast<float>());
		m_corners->setData(std::span<const Eigen::Vector3f>(corners), std::span<const Eigen::Vector3f>(corners));
		if (!m_linearSampler)
		{
			m_linearSampler = std::make_unique<GL::Sampler>(GL_LINEAR, GL_CLAMP_TO_EDGE);
			m_nearestSampler = std::make_unique<GL::Sampler>(GL_NEAREST, GL_CLAMP_TO_EDGE);
		}
		const bool nearest = !m_linear || isLabel || isIntegerType(desc.pixelType);

		GL::StateGuard guard(GL::StateGuard::Program | GL::StateGuard::Blend);
		glEnable(GL_BLEND);
		glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
		if (!prog->enable())
			return;
		prog->setArgument("u_projectionMatrix", state().projectionMatrix());
		prog->setArgument("u_viewMatrix", state().viewMatrix());
		prog->setArgument("u_worldToTexture", shown->worldToTextureMatrix());
		prog->setArgument("u_image", image->texture(), nearest ? *m_nearestSampler : *m_linearSampler);
		prog->setArgument("u_low", low);
		prog->setArgument("u_gain", gain);
		prog->setArgument("u_opacity", std::clamp(m_opacity, 0.0, 1.0));
		if (isLabel)
		{
			prog->setArgument("u_lut", lutImage->texture(), *m_nearestSampler);
			prog->setArgument("u_labelScale", 1.0 / GlImage::textureValueScale(desc.pixelType));
		}
		m_corners->draw(GL_TRIANGLE_FAN);
		prog->disable();
	}
}
