/*
 * Paints and erases label strokes on the GPU in the focused frame of an image and its label map.
 * The paint calls end in paintStroke, which draws the segments into a stencil, or into a paint
 * buffer that is smoothed and normalised into the stencil, then thresholds it and merges it into
 * the label map unless only a preview is wanted. The boxes written are remembered, so the next
 * stroke clears only those texels. setCurrent must have supplied both sets first; they are not
 * copied and must outlive their use here.
 */
#include "interactive/LabelPainter.h"

#include "graph/MessageText.h"
#include "interactive/MaskFit.h"

#include "sdk/core/Log.h"
#include "sdk/gl/GlAnisotropicDiffusionFilter.h"
#include "sdk/gl/GlFloatCopy.h"
#include "sdk/gl/GlImage.h"
#include "sdk/gl/GlSmoothingFilter.h"
#include "sdk/gl/GlUtils.h"
#include "sdk/gl/ImageProgram.h"
#include "sdk/gl/InternalFormat.h"
#include "sdk/gl/Sampler.h"
#include "sdk/gl/StateGuard.h"
#include "sdk/lib/data/DisplayOptions2d.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

namespace Quorvane::Seg
{
	namespace
	{
		constexpr const char* painterCategory = "LabelPainter";

		std::unique_ptr<GL::ImageProgram> makePainterProgram(const char* name, GL::Framebuffer& framebuffer)
		{
			auto program = std::make_unique<GL::ImageProgram>(name, std::string(), true,
															  GL::ImageProgram::NormalizedTexCoords, GL::CompileOnEnable);
			program->setFBO(&framebuffer);
			// The paint pass runs once per segment into the same texture, so what earlier segments
			// left there must survive the next run.
			program->setClearOutputEnabled(false);
			return program;
		}

		// Every single-slice frame lives in a 2D texture (one row included), so its programs
		// must sample it as one.
		bool isPainter2D(const ImageDescriptor& d)
		{
			return d.slices <= 1;
		}

		// An empty box acts as the neutral element, so a union can start from a default box and
		// the corners of an empty one do not enter the result.
		Eigen::AlignedBox3i uniteBoxes(const Eigen::AlignedBox3i& a, const Eigen::AlignedBox3i& b)
		{
			return a.isEmpty() ? b : b.isEmpty() ? a : a.merged(b);
		}

		/// The adaptive paint buffer: (coverage, evaluated, inside the tube) on the label frame's grid.
		ImageDescriptor paintBufferDescriptor(const ImageDescriptor& label)
		{
			ImageDescriptor d = label;
			d.channels = 4;
			return d;
		}

		/// Its coverage and evaluated channels after smoothing, as half floats.
		ImageDescriptor smoothedPaintDescriptor(const ImageDescriptor& label)
		{
			ImageDescriptor d = label;
			d.pixelType = PixelType::Float;
			d.channels = 2;
			return d;
		}
	}

	LabelPainter::LabelPainter()
		: m_paintProgram(makePainterProgram("QuorvaneSeg/LabelPainter.frag", m_framebuffer))
		, m_smoothingFilter(std::make_unique<GlSmoothingFilter>(&m_framebuffer, 9))
		, m_normalizeProgram(makePainterProgram("QuorvaneSeg/LabelPainterNormalize.frag", m_framebuffer))
		, m_thresholdProgram(makePainterProgram("QuorvaneSeg/LabelPainterThreshold.frag", m_framebuffer))
		, m_drawLineProgram(makePainterProgram("QuorvaneSeg/LabelPainterDrawLine.frag", m_framebuffer))
		, m_mergeProgram(makePainterProgram("QuorvaneSeg/LabelPainterMerge.frag", m_framebuffer))
	{
		// Nothing is painted beyond the image, so the smoothing must not see the border repeated.
		m_smoothingFilter->setZeroBorder(true);
	}

	LabelPainter::~LabelPainter() = default;

	bool LabelPainter::setCurrent(const SharedImageSet* image, SharedImageSet* labelMap)
	{
		if (bool(image) != bool(labelMap))
		{
			QV_LOG(Log::Warning, painterCategory, "Only both or neither the input image and label map may be specified");
			return false;
		}
		if (!image)
		{
			// The stencil goes first, so its two signals are sent while the old image and label
			// map are still set; the changed signal follows once everything is dropped.
			replaceStencil(nullptr);
			m_paintBuffer.reset();
			m_smoothedPaint.reset();
			m_image = nullptr;
			m_filteredInput.reset();
			m_labelMap = nullptr;
			changed.emitSignal();
			return true;
		}
		const SharedImage* imageFrame = image->get(-1);
		const SharedImage* labelFrame = labelMap->get(-1);
		if (!imageFrame || !labelFrame)
		{
			QV_LOG(Log::Warning, painterCategory, "Label map and input image must hold a frame");
			return false;
		}
		const ImageDescriptor id = imageFrame->descriptor();
		const ImageDescriptor ld = labelFrame->descriptor();
		// The tests run in order and the first failure supplies the message. No member has been
		// changed up to here, so a rejected pair leaves the earlier one current.
		const char* problem = nullptr;
		if (id.dimensions() != ld.dimensions())
			problem = "Label map and input image do not have the same dimensions";
		else if (id.spacing != ld.spacing)
			problem = "Label map and input image do not have the same spacing";
		else if (labelMap->modality() != Data::LABEL)
			problem = "Label map must be of modality LABEL";
		else if (ld.pixelType != PixelType::UByte)
			problem = "Label map must be of format U8";
		else if (ld.channels != 1)
			problem = "Label map must have 1 channel";
		if (problem)
		{
			QV_LOG(Log::Warning, painterCategory, problem);
			return false;
		}
		// Buffers are kept when the new label frame has the same layout. Spacing may differ,
		// because it does not affect the texels and paintStroke writes it to the stencil anew.
		if (m_stencil && !m_stencil->descriptor().isApprox(ld, ImageDescriptor::IgnoreSpacing))
			replaceStencil(nullptr);
		if (m_paintBuffer && !m_paintBuffer->descriptor().isApprox(paintBufferDescriptor(ld), ImageDescriptor::IgnoreSpacing))
			m_paintBuffer.reset();
		if (m_smoothedPaint && !m_smoothedPaint->descriptor().isApprox(smoothedPaintDescriptor(ld), ImageDescriptor::IgnoreSpacing))
			m_smoothedPaint.reset();
		m_image = image;
		// The filtered input was computed from the previous image, so it is dropped whatever the
		// grid.
		m_filteredInput.reset();
		m_labelMap = labelMap;
		updateDefines();
		changed.emitSignal();
		return true;
	}

	void LabelPainter::updateDefines()
	{
		const SharedImage* frame = m_image ? m_image->get(-1) : nullptr;
		const std::string defines = frame && isPainter2D(frame->descriptor()) ? "#define USE_2D\n" : "";
		// The defines are set only where the text differs, which spares programs that already
		// match a new compilation at their next enable.
		for (GL::ImageProgram* program :
			 {m_paintProgram.get(), m_mergeProgram.get(), m_thresholdProgram.get(), m_normalizeProgram.get()})
			if (program->defines() != defines)
				program->setDefines(defines, GL::CompileOnEnable);
	}

	void LabelPainter::replaceStencil(std::unique_ptr<SharedImage> stencil)
	{
		// The two signals enclose the swap, so a listener can let go of the old stencil while it
		// still exists. The box set in between is inclusive: 64 × 64 × 1 pixels give (0, 0, 0) to
		// (63, 63, 0), which makes the next clearStencil wipe the whole texture.
		stencilAboutToChange.emitSignal();
		m_stencil = std::move(stencil);
		// A new texture's content is undefined until it is cleared.
		m_stencilWritten = m_stencil ? Eigen::AlignedBox3i(Eigen::Vector3i::Zero(), m_stencil->descriptor().dimensions() -
																						Eigen::Vector3i::Ones())
									 : Eigen::AlignedBox3i();
		stencilChanged.emitSignal();
	}

	void LabelPainter::setLabel(int label)
	{
		m_label = label;
		changed.emitSignal();
	}

	void LabelPainter::setRadiusPixels(float radius)
	{
		// A negative radius becomes 0, and so does NaN, since the comparison fails for it. The
		// unit set last is the one stored exactly; the other is derived from the current spacing
		// when asked for.
		m_radiusPixels = radius > 0.0f ? radius : 0.0f;
		m_mmRadius = false;
		m_pixelRadius = true;
		changed.emitSignal();
	}

	void LabelPainter::setRadiusMM(float radius)
	{
		m_radiusMM = radius > 0.0f ? radius : 0.0f;
		m_pixelRadius = false;
		m_mmRadius = true;
		changed.emitSignal();
	}

	namespace
	{
		/// Smallest spacing of the frame: x and y, and z when it has more than one slice.
		double smallestPaintSpacing(const SharedImage& frame)
		{
			const ImageDescriptor d = frame.descriptor();
			double m = std::min(d.spacing.x(), d.spacing.y());
			if (d.slices > 1)
				m = std::min(m, d.spacing.z());
			return m;
		}
	}

	float LabelPainter::radiusPixels() const
	{
		if (m_pixelRadius)
			return m_radiusPixels;
		const SharedImage* frame = m_image ? m_image->get(-1) : nullptr;
		// A radius of 3 mm at spacing (0.5, 0.5, 2) is 3 / 0.5 = 6 pixels. Without a frame there
		// is no spacing to convert with, and the result is 0.
		return frame ? float(m_radiusMM / smallestPaintSpacing(*frame)) : 0.0f;
	}

	float LabelPainter::radiusMM() const
	{
		if (m_mmRadius)
			return m_radiusMM;
		const SharedImage* frame = m_image ? m_image->get(-1) : nullptr;
		return frame ? float(m_radiusPixels * smallestPaintSpacing(*frame)) : 0.0f;
	}

	void LabelPainter::setIgnoreMatrix(bool ignore)
	{
		if (ignore == m_matrixIgnored)
			return;
		m_matrixIgnored = ignore;
		changed.emitSignal();
	}

	void LabelPainter::setAdaptiveness(float adaptiveness)
	{
		// NaN is handled apart because std::clamp would let it through: both of its comparisons
		// are false for NaN.
		m_adaptiveness = std::isnan(adaptiveness) ? 1.0f : std::clamp(adaptiveness, 0.0f, 1.0f);
		changed.emitSignal();
	}

	void LabelPainter::setUseWindowLevel(bool use)
	{
		m_useWindowLevel = use;
		changed.emitSignal();
	}

	void LabelPainter::setSampleOnPath(bool sample)
	{
		m_sampleOnPath = sample;
		changed.emitSignal();
	}

	void LabelPainter::setFilter(bool filter)
	{
		if (filter == m_filter)
			return;
		m_filter = filter;
		if (!filter)
		{
			// Both buffers serve only the filtered path. The written box is emptied with them;
			// ensureTexture sets it to the full bounds when the paint buffer is created again.
			m_paintBuffer.reset();
			m_paintBufferWritten.setEmpty();
			m_smoothedPaint.reset();
		}
		changed.emitSignal();
	}

	void LabelPainter::setFilterInput(bool filterInput)
	{
		if (filterInput == m_filterInput)
			return;
		m_filterInput = filterInput;
		// Switching off frees the filtered copy but keeps the diffusion filter for later.
		// Switching on only prepares the filter; the image is filtered in the next stroke.
		if (!filterInput)
			m_filteredInput.reset();
		else if (!m_diffusionFilter)
			m_diffusionFilter = std::make_unique<GlAnisotropicDiffusionFilter>(&m_framebuffer, 32,
																				m_filterInputIterations, 0.6, 3, 0.5);
		changed.emitSignal();
	}

	void LabelPainter::setFilterInputIterations(int iterations)
	{
		if (iterations == m_filterInputIterations)
			return;
		m_filterInputIterations = iterations;
		if (!m_diffusionFilter)
			m_diffusionFilter = std::make_unique<GlAnisotropicDiffusionFilter>(&m_framebuffer, 32, iterations, 0.6, 3, 0.5);
		m_diffusionFilter->setIterations(iterations);
		// The cached copy was made with the old iteration count, so the next stroke with input
		// filtering has to compute it again.
		m_filteredInput.reset();
		changed.emitSignal();
	}

	void LabelPainter::setFilterKernelSize(int size)
	{
		if (size == m_filterKernelSize)
			return;
		m_filterKernelSize = size;
		// This kernel lasts until the next adaptive stroke, which derives one kernel per axis from
		// the stored size.
		m_smoothingFilter->setKernel(size, -1.0);
		changed.emitSignal();
	}

	void LabelPainter::setPreserveLabel(uint8_t label, bool preserve)
	{
		// The locks are passed to the merge pass alone, so a preview stencil also covers pixels
		// whose label is locked.
		m_preservedLabels.setLocked(label, preserve);
		changed.emitSignal();
	}

	bool LabelPainter::paint(const Eigen::Vector3d& start, const Eigen::Vector3d& end, bool erase, bool previewOnly,
							 const std::optional<Eigen::Vector3d>& sliceNormal)
	{
		// A single line is a stroke of one segment. False covers a stroke that missed the image as
		// well as a failure.
		return paintSegments({Segment{start, end}}, erase, previewOnly, sliceNormal);
	}

	void LabelPainter::clearStencil()
	{
		// The box is emptied after the clear, so a second call returns at once; marking the GPU
		// side afterwards tells the frame that its texture has changed.
		if (!m_stencil || m_stencilWritten.isEmpty())
			return;
		if (GlImage* texture = dynamic_cast<GlImage*>(m_stencil->gpuSide()))
			texture->texture().clearRegion(m_stencilWritten);
		m_stencilWritten.setEmpty();
		m_stencil->setDirtyGl();
	}

	Eigen::Vector3d LabelPainter::toTexel(const Eigen::Vector3d& world) const
	{
		const SharedImage& frame = *m_image->get(-1);
		const ImageDescriptor d = frame.descriptor();
		Eigen::Vector3d p;
		// With the matrix ignored, world 0 is the image centre. For 100 pixels of spacing 0.5,
		// world 10 gives 10 / 0.5 + 50 − 0.5 = 69.5, and the shift below makes it 70.
		if (m_matrixIgnored)
			p = world.cwiseQuotient(d.spacing) + 0.5 * d.dimensions().cast<double>() - Eigen::Vector3d::Constant(0.5);
		else
			p = frame.worldToPixel(world);
		// After the shift voxel i spans i to i + 1 with its centre at i + 0.5. A single slice gets
		// z = 0, so a point off the image plane still paints on it.
		p.x() += 0.5;
		p.y() += 0.5;
		p.z() = d.slices == 1 ? 0.0 : p.z() + 0.5;
		return p;
	}

	Eigen::Matrix4d LabelPainter::textureToWorld() const
	{
		const SharedImage& frame = *m_image->get(-1);
		if (!m_matrixIgnored)
			return frame.textureToWorldMatrix();
		// Centred on the image in its own axes: world = (texture · size − size / 2) ⊙ spacing.
		const ImageDescriptor d = frame.descriptor();
		// This must stay the inverse of toTexel's branch for an ignored matrix. Texel 70 of 100 is
		// texture coordinate 0.7, and with extent 50 it maps to 0.7 · 50 − 25 = 10.
		const Eigen::Vector3d extent = d.dimensions().cast<double>().cwiseProduct(d.spacing);
		Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
		m.diagonal().head<3>() = extent;
		m.topRightCorner<3, 1>() = -0.5 * extent;
		return m;
	}

	bool LabelPainter::ensureTexture(std::unique_ptr<GlImage>& image, const ImageDescriptor& descriptor,
									 Eigen::AlignedBox3i& written, unsigned int format)
	{
		// Format 0 accepts the texture's present internal format. A new texture has undefined
		// content, so its full bounds are reported as written and the caller must clear them
		// before reading or blending.
		if (!image || !image->descriptor().isApprox(descriptor, ImageDescriptor::IgnoreSpacing) ||
			(format && image->internalFormat() != format))
		{
			image = std::make_unique<GlImage>(descriptor, format);
			written = image->texture().bounds();
		}
		return image->isValid();
	}

	bool LabelPainter::paintSegments(const std::vector<Segment>& segments, bool erase, bool previewOnly,
									 const std::optional<Eigen::Vector3d>& sliceNormal)
	{
		return paintStroke(segments, erase, previewOnly, sliceNormal) == StrokeResult::Painted;
	}

	LabelPainter::StrokeResult LabelPainter::paintStroke(const std::vector<Segment>& segments, bool erase, bool previewOnly,
														 const std::optional<Eigen::Vector3d>& sliceNormal)
	{
		// Emptied before the first return, so a failed, missed or preview stroke does not report
		// the region of an earlier one. It is filled just before the merge pass.
		m_labelMapWritten.setEmpty();
		if (!m_image || !m_labelMap)
			return StrokeResult::Failed;
		if (segments.empty())
			return StrokeResult::MissedImage;
		if (m_image->focusedIndex() != m_labelMap->focusedIndex())
		{
			QV_LOG(Log::Error, painterCategory, "Input image and label map do not have the same focus");
			return StrokeResult::Failed;
		}
		SharedImage* imageFrame = m_image->get(-1);
		SharedImage* labelFrame = m_labelMap->get(-1);
		const ImageDescriptor id = imageFrame->descriptor();
		// setCurrent tested the frames that were focused then; the focus may have moved since, so
		// the sizes are compared again.
		if (labelFrame->descriptor().dimensions() != id.dimensions())
		{
			QV_LOG(Log::Error, painterCategory, "Label Map does not have the same dimensions as input");
			return StrokeResult::Failed;
		}
		// A single slice needs no limit to a plane, so the normal is dropped there, and a zero
		// normal is then no error. For volumes it is normalised later and must have a length.
		std::optional<Eigen::Vector3d> normal = id.slices == 1 ? std::nullopt : sliceNormal;
		if (normal && normal->cwiseAbs().maxCoeff() <= 1e-12)
		{
			QV_LOG(Log::Error, painterCategory, "Invalid plane normal");
			return StrokeResult::Failed;
		}
		// The focused frame may differ in slice count from the one setCurrent saw, so the choice
		// between 2D and 3D sampling is made again.
		updateDefines();

		// Scales: a thin radius still covers at least one pixel along every axis.
		const Eigen::Vector3d s = id.spacing;
		const double m = isPainter2D(id) ? std::min(s.x(), s.y()) : s.minCoeff();
		const double r = m_pixelRadius ? m_radiusPixels : m_radiusMM / smallestPaintSpacing(*imageFrame);
		// Spacing (1, 1, 3) with r = 5 gives f = (1, 1, 3) and a tube reach e of (5, 5, 1.67)
		// pixels. With r = 0.5 the cap makes f 0.5 on each axis, so e is 1 everywhere.
		const Eigen::Vector3f f(float(std::min(r, s.x() / m)), float(std::min(r, s.y() / m)), float(std::min(r, s.z() / m)));
		const Eigen::Vector3d e = Eigen::Vector3d::Constant(r).cwiseQuotient(f.cast<double>());
		const Eigen::Vector3i size = id.dimensions();
		// Without the filter the adaptiveness still goes to the paint program, but the result is
		// drawn straight into the stencil with no smoothing.
		const bool adaptive = m_adaptiveness > 0.0f && m_filter;

		// The adaptive smoothing follows the tube along each axis, up to the widest kernel; the
		// paint pass evaluates a margin around the tube as far as the kernel reaches along its
		// farthest axis, in the scaled units of the tube (the box's corners weigh next to nothing).
		double margin = 0.0;
		if (adaptive)
		{
			// Setting the lowest bit makes the size odd, so the kernel has a centre: 8 becomes 9.
			// For 9, widest is 0.3 · 3 + 0.8 = 1.7, so a reach of 5 uses 1.67 and a reach of 6 is
			// capped at 1.7.
			const int kernelSize = std::clamp(m_filterKernelSize, 1, 63) | 1;
			const double widest = 0.3 * ((kernelSize - 1) * 0.5 - 1.0) + 0.8;
			m_smoothingFilter->setKernels((e / 3.0).cwiseMin(widest), kernelSize);
			for (int i = 0; i < (isPainter2D(id) ? 2 : 3); ++i)
				margin = std::max(margin, double(m_smoothingFilter->kernel(i).size() / 2) * f[i]);
		}
		// Dividing by f turns the margin back into pixels. Kernels of 9 entries reach 4 pixels;
		// with f = (1, 1, 3) the margin is 12, which adds 12 pixels along x and y and 4 along z.
		const Eigen::Vector3d reach = e + Eigen::Vector3d::Constant(margin).cwiseQuotient(f.cast<double>());

		GlMask* mask = m_mask;
		// A mask set on the painter takes precedence over the image frame's own. One that does not
		// fit ends the stroke before the stencil or the label map is touched.
		if (!mask)
			mask = dynamic_cast<GlMask*>(imageFrame->mask().get());
		if (!maskFitsFrame(mask, *labelFrame, "painter's mask", text("label frame ", m_labelMap->focusedIndex()),
						   painterCategory, "painted"))
			return StrokeResult::Failed;
		// The mask code has to be in the merge program before that is enabled; its arguments
		// follow in the merge pass.
		GlMask::useInclude(*m_mergeProgram, m_mergeMask, mask, "mask");

		GlImage* imageTexture = imageFrame->gl();
		GlImage* labelTexture = labelFrame->gl();
		if (!imageTexture || !labelTexture)
		{
			QV_LOG(Log::Error, painterCategory, "The image or the label map cannot be brought onto the GPU");
			return StrokeResult::Failed;
		}
		// OpenGL cannot filter integer textures linearly, and the paint pass samples with a linear
		// sampler, so it reads a one-channel float copy instead.
		if (GL::InternalFormat::isIntegerFormat(imageTexture->internalFormat()))
		{
			// Same units as the integer texture (stored values), so the window and level below hold.
			if (!m_floatInput || m_floatInputRevision != imageFrame->revision())
			{
				ImageDescriptor floatDescriptor = id;
				floatDescriptor.pixelType = PixelType::Float;
				floatDescriptor.channels = 1;
				m_floatInput = std::make_unique<GlImage>(floatDescriptor, GL_R32F);
				if (!m_floatCopy)
					m_floatCopy = std::make_unique<GlFloatCopy>();
				if (!m_floatInput->isValid() || !m_floatCopy->compute(*imageTexture, *m_floatInput))
				{
					// A failed copy is dropped so that the next stroke tries again instead of
					// painting from an unfilled texture.
					m_floatInput.reset();
					QV_LOG(Log::Error, painterCategory, "The image cannot be read on the GPU");
					return StrokeResult::Failed;
				}
				m_floatInputRevision = imageFrame->revision();
			}
			imageTexture = m_floatInput.get();
		}
		else
			m_floatInput.reset();
		// Many returns below leave between passes; the guard restores the blend, framebuffer and
		// program state on each of them.
		GL::StateGuard guard(GL::StateGuard::Blend | GL::StateGuard::Framebuffer | GL::StateGuard::Program);

		if (!m_stencil || !m_stencil->descriptor().isApprox(labelFrame->descriptor(), ImageDescriptor::IgnoreSpacing))
			replaceStencil(std::make_unique<SharedImage>(std::make_unique<GlImage>(labelFrame->descriptor())));
		// The comparison above ignores spacing and pose, so a reused stencil gets both from the
		// current frame at each stroke.
		m_stencil->setSpacing(id.spacing, id.isMetric);
		m_stencil->setMatrix(m_matrixIgnored ? Eigen::Matrix4d::Identity() : imageFrame->matrix());
		auto* stencilTexture = dynamic_cast<GlImage*>(m_stencil->gpuSide());
		Eigen::AlignedBox3i smoothedWritten;
		if (!stencilTexture || !stencilTexture->isValid() ||
			!ensureTexture(m_passTarget, labelFrame->descriptor(), m_passTargetWritten) ||
			(adaptive && (!ensureTexture(m_paintBuffer, paintBufferDescriptor(labelFrame->descriptor()), m_paintBufferWritten) ||
						  !ensureTexture(m_smoothedPaint, smoothedPaintDescriptor(labelFrame->descriptor()), smoothedWritten,
										 GL_RG16F))))
		{
			QV_LOG(Log::Error, painterCategory, "Cannot create the painter's GPU buffers");
			return StrokeResult::Failed;
		}
		// The paint pass keeps the maximum of old and new values, so remains of an earlier stroke
		// would show through if the target were not cleared first.
		clearStencil();
		if (adaptive)
		{
			m_paintBuffer->texture().clearRegion(m_paintBufferWritten);
			m_paintBufferWritten.setEmpty();
		}

		double window = 1.0, level = 0.5;
		if (m_useWindowLevel)
		{
			const auto& options = LazyInstantiatedDataComponent<DisplayOptions2d, SharedImageSet>::get(
				const_cast<SharedImageSet&>(*m_image));
			std::tie(window, level) = GlUtils::windowLevelOriginalToNormalized(id, options.window(), options.level());
		}

		if (m_filterInput && m_diffusionFilter)
		{
			// The filtered copy belongs to one frame index, so a change of focus discards it.
			if (m_filteredInputFrame != m_image->focusedIndex())
				m_filteredInput.reset();
			if (!m_filteredInput)
			{
				m_filteredInput = std::make_unique<GlImage>(id, GL_R32F);
				// Edges are judged against the intensity span the stroke compares in.
				m_diffusionFilter->setValueRange(window);
				m_diffusionFilter->compute(*imageTexture, *m_filteredInput);
				m_filteredInputFrame = m_image->focusedIndex();
			}
		}

		// Paint pass: each segment over its own box, combined with the maximum.
		GlImage& destination = adaptive ? *m_paintBuffer : *stencilTexture;
		GL::ImageProgram& paint = *m_paintProgram;
		Eigen::AlignedBox3i region;
		if (!paint.enable())
			return StrokeResult::Failed;
		const GL::Sampler linear(GL_LINEAR, GL_CLAMP_TO_EDGE);
		paint.setArgument("u_radius", float(r));
		paint.setArgument("u_margin", float(margin));
		paint.setArgument("u_adaptiveness", m_adaptiveness);
		paint.setArgument("u_sampleOnPath", m_sampleOnPath);
		paint.setArgument("u_window", window);
		paint.setArgument("u_level", level);
		paint.setArgument("u_inputImage", m_filterInput && m_filteredInput ? *m_filteredInput : *imageTexture, linear);
		paint.setArgument("u_spacingFactor", f);
		paint.setArgument("u_multipass", segments.size() > 1);
		glEnable(GL_BLEND);
		// Where segments overlap the larger value stays: 0.6 and 0.8 give 0.8, so joints do not
		// add up. OpenGL ignores the blend factors for this equation.
		glBlendEquation(GL_MAX);
		glBlendFunc(GL_ONE, GL_ONE);
		std::vector<Eigen::AlignedBox3i> boxes;
		for (const Segment& segment : segments)
		{
			const Eigen::Vector3d a = toTexel(segment.start);
			const Eigen::Vector3d b = toTexel(segment.end);
			bool outside = false;
			// A segment is skipped when both ends lie beyond the same side by more than the tube's
			// reach. With size 100 and e = 5, ends at 106 and 110 are skipped, but 106 and 90 are
			// not. The margin does not count, as it carries no paint of its own.
			for (int i = 0; i < 3; ++i)
				outside |= (a[i] - size[i] > e[i] && b[i] - size[i] > e[i]) || (a[i] < -e[i] && b[i] < -e[i]);
			if (outside)
				continue;
			Eigen::AlignedBox3i box;
			for (int i = 0; i < 3; ++i)
			{
				// Rounding outward keeps partly covered voxels: ends at 20.3 and 24.1 with reach 5
				// give 15 to 30. The box is then clipped to the texture.
				box.min()[i] = int(std::floor(std::min(a[i], b[i]) - reach[i]));
				box.max()[i] = int(std::ceil(std::max(a[i], b[i]) + reach[i]));
			}
			box = box.intersection(destination.texture().bounds());
			if (box.isEmpty())
				continue;
			paint.setArgument("u_from", a);
			paint.setArgument("u_to", b);
			paint.compute(destination.texture(), box);
			boxes.push_back(box);
			region = uniteBoxes(region, box);
		}
		paint.unbindImages();
		paint.disable();
		// The following passes must replace texels, including with smaller values, which maximum
		// blending would prevent.
		glDisable(GL_BLEND);
		glBlendEquation(GL_FUNC_ADD);
		// The stencil was cleared above and nothing was drawn, so a missed stroke leaves an empty
		// preview.
		if (region.isEmpty())
			return StrokeResult::MissedImage;
		if (adaptive)
			m_paintBufferWritten = region;
		// Recorded for both paths, since the normalise and threshold passes write the stencil over
		// this whole region; the next clearStencil relies on it.
		m_stencilWritten = region;

		if (adaptive)
		{
			// Coverage and evaluated voxels smoothed alike; their ratio inside the tube is the
			// stencil, so voxels outside the image or the margin do not thin the stroke.
			m_smoothingFilter->setSubVolume(region);
			m_smoothingFilter->compute(*m_paintBuffer, *m_smoothedPaint);
			GL::ImageProgram& normalize = *m_normalizeProgram;
			if (!normalize.enable())
				return StrokeResult::Failed;
			normalize.setArgument("u_paint", m_paintBuffer->texture());
			normalize.setArgument("u_smoothed", m_smoothedPaint->texture());
			normalize.compute(stencilTexture->texture(), region);
			normalize.unbindImages();
			normalize.disable();
			// The path is drawn with 1.0, above the threshold of 0.5 that follows, so that a thin
			// stroke does not vanish through smoothing. If the program cannot be enabled, the
			// stroke goes on without the line.
			GL::ImageProgram& line = *m_drawLineProgram;
			if (line.enable())
			{
				line.setArgument("u_textureSize", size);
				line.setArgument("u_value", 1.0);
				for (const Segment& segment : segments)
				{
					const Eigen::Vector3d a = toTexel(segment.start);
					const Eigen::Vector3d b = toTexel(segment.end);
					// One pixel is added around the rounded ends: 4.2 and 7.6 give 3 to 9.
					// Clipping to the region keeps the line inside the box that the next stroke
					// clears.
					Eigen::AlignedBox3i box(a.cwiseMin(b).array().floor().cast<int>().matrix() - Eigen::Vector3i::Ones(),
											a.cwiseMax(b).array().ceil().cast<int>().matrix() + Eigen::Vector3i::Ones());
					box = box.intersection(region);
					if (box.isEmpty())
						continue;
					line.setArgument("u_from", a);
					line.setArgument("u_to", b);
					line.compute(stencilTexture->texture(), box);
				}
				line.disable();
			}
		}

		// Threshold pass over the region, optionally limited to the voxel layer of the plane.
		GL::ImageProgram& threshold = *m_thresholdProgram;
		if (!threshold.enable())
			return StrokeResult::Failed;
		threshold.setArgument("u_threshold", 0.5f);
		threshold.setArgument("u_stencil", stencilTexture->texture());
		if (normal)
		{
			// The plane goes through the centre of the voxel that holds the first point, and it
			// keeps the voxels within half the largest step between neighbouring voxel centres
			// along the normal (the spacing along the normal in the image's own axes): one voxel
			// on every line along the image axis the normal is closest to, exactly one slice for
			// a normal along an image axis, wherever in its voxel the point lies.
			const Eigen::Matrix4d toWorld = textureToWorld();
			const Eigen::Vector3d n = normal->normalized();
			const Eigen::Vector3d sizes = size.cast<double>();
			const Eigen::Vector3d voxel = toTexel(segments.front().start).array().floor();
			const Eigen::Vector3d centre = (voxel + Eigen::Vector3d::Constant(0.5)).cwiseQuotient(sizes);
			// Each entry is the distance along n between neighbouring voxel centres on one axis.
			// With spacing (1, 1, 3) in the image's own axes, n = (0, 0, 1) gives (0, 0, 3) and
			// half thickness 1.5; n = (0, 0.6, 0.8) gives (0, 0.6, 2.4) and 1.2.
			const Eigen::Vector3d steps = (toWorld.topLeftCorner<3, 3>().transpose() * n).cwiseQuotient(sizes);
			threshold.setArgument("u_sliceOnly", true);
			threshold.setArgument("u_textureToWorld", toWorld);
			threshold.setArgument("u_sliceNormal", n);
			threshold.setArgument("u_slicePoint", Eigen::Vector3d((toWorld * centre.homogeneous()).head<3>()));
			threshold.setArgument("u_halfThickness", float(0.5 * steps.cwiseAbs().maxCoeff()));
		}
		else
		{
			threshold.setArgument("u_sliceOnly", false);
			threshold.setArgument("u_halfThickness", 0.0f);
		}
		// A pass must not read and write the same texture, so the result goes to the pass target
		// and is copied back over the region. The merge pass below does the same with the label
		// map.
		bool ok = threshold.compute(m_passTarget->texture(), region);
		threshold.unbindImages();
		threshold.disable();
		ok = ok && stencilTexture->texture().copyRegionFrom(m_passTarget->texture(), region);
		m_stencil->setDirtyGl();

		if (ok && !previewOnly)
		{
			GL::ImageProgram& merge = *m_mergeProgram;
			if (!merge.enable())
				return StrokeResult::Failed;
			// Set before the pass runs, so the region is known even if the merge or the copy back
			// fails.
			m_labelMapWritten = region;
			m_mergeMask.include->setIncludeArguments(merge);
			merge.setArgument("u_inputImage", imageTexture->texture());
			// Label 3 is passed as 3 / 255, about 0.0118, which is what a normalised 8-bit texel
			// holds for it.
			merge.setArgument("u_label", float(m_label) / 255.0f);
			merge.setArgument("u_erase", erase);
			merge.setArgument("u_preserveLabels", m_preservedLabels.flags());
			merge.setArgument("u_labelMap", labelTexture->texture());
			merge.setArgument("u_stencil", stencilTexture->texture());
			ok = merge.compute(m_passTarget->texture(), region);
			merge.unbindImages();
			merge.disable();
			ok = ok && labelTexture->texture().copyRegionFrom(m_passTarget->texture(), region);
			// The new labels exist only in the texture at this point, so the frame has to know
			// that its GPU side has changed.
			labelFrame->setDirtyGl();
		}
		if (!ok)
			QV_LOG(Log::Error, painterCategory, "A pass of the painter could not be run");
		return ok ? StrokeResult::Painted : StrokeResult::Failed;
	}
}
