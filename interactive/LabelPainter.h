#pragma once
// Paints brush strokes into the focused frame of a label map on the GPU. A stroke is a list of
// straight segments between world points; each paints a tube of the brush radius around it,
// optionally edge-adaptive (the coverage falls off where the image differs from the intensities
// on the stroke). The stroke first becomes a binary stencil (kept as the preview of the last
// stroke); unless only a preview is asked for, the stencil is then merged into the label map,
// writing the label (or erasing) and leaving locked label values alone.
//
// Every pass after the first works on the bounding box of the stroke only, and the stencil and
// buffers are cleared only where the previous stroke wrote, so a stroke costs in proportion to
// its own size, not the volume's. The label map stays on the GPU: the CPU copy is refreshed from
// it on demand.
//
// GUI thread only, with a current GL context; no thread of its own.

#include "interactive/LabelLock.h"
#include "sdk/core/Signal.h"
#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/GlMask.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <memory>
#include <optional>
#include <vector>

namespace Quorvane
{
	class GlAnisotropicDiffusionFilter;
	class GlFloatCopy;
	class GlImage;
	class GlSmoothingFilter;
	struct ImageDescriptor;
	class SharedImage;
	class SharedImageSet;
	namespace GL
	{
		class ImageProgram;
	}
}

namespace Quorvane::Seg
{
	class LabelPainter
	{
	public:
		struct Segment
		{
			Eigen::Vector3d start;
			Eigen::Vector3d end;
		};

		/// What a stroke did: painted (at least one segment reached the image), missed the image
		/// altogether (nothing to paint, the stencil and label map untouched), or failed (the
		/// painter is not set up, or the GPU could not run a pass).
		enum class StrokeResult
		{
			Painted,
			MissedImage,
			Failed
		};

		LabelPainter();
		~LabelPainter();
		LabelPainter(const LabelPainter&) = delete;
		LabelPainter& operator=(const LabelPainter&) = delete;

		/// Sets the intensity image and the label map (both, or neither with two nulls); false,
		/// with a warning and nothing changed, when they do not fit each other.
		bool setCurrent(const SharedImageSet* image, SharedImageSet* labelMap);
		const SharedImageSet* image() const { return m_image; }
		SharedImageSet* labelMap() const { return m_labelMap; }

		void setLabel(int label);
		int label() const { return m_label; }
		/// Radius in pixels (negative and NaN become 0); the radius is then kept in pixels.
		void setRadiusPixels(float radius);
		float radiusPixels() const;
		/// Radius in millimetres (negative and NaN become 0); the radius is then kept in millimetres.
		void setRadiusMM(float radius);
		float radiusMM() const;
		/// World points taken relative to the image centre along the image axes, ignoring its pose.
		void setIgnoreMatrix(bool ignore);
		bool isMatrixIgnored() const { return m_matrixIgnored; }
		/// Edge adaptiveness, clamped to 0 to 1 (NaN becomes 1); 0 paints plain tubes.
		void setAdaptiveness(float adaptiveness);
		float adaptiveness() const { return m_adaptiveness; }
		/// Smooth the adaptive paint before thresholding it. The smoothing follows the tube: along
		/// each axis its width is a third of the tube's half-extent there, at most the width of the
		/// kernel size below; it averages only over the voxels the stroke evaluated, so where the
		/// image has no edge the whole tube is painted.
		void setFilter(bool filter);
		bool filter() const { return m_filter; }
		/// Paint on an edge-preserving filtered copy of the image.
		void setFilterInput(bool filterInput);
		bool filterInput() const { return m_filterInput; }
		void setFilterInputIterations(int iterations);
		int filterInputIterations() const { return m_filterInputIterations; }
		/// Largest kernel (taps per axis) of the adaptive smoothing.
		void setFilterKernelSize(int size);
		int filterKernelSize() const { return m_filterKernelSize; }
		/// Normalise intensities by the image's display window and level.
		void setUseWindowLevel(bool use);
		bool useWindowLevel() const { return m_useWindowLevel; }
		/// Compare with the stroke's intensity at the nearest point of the path (else at its start).
		void setSampleOnPath(bool sample);
		bool sampleOnPath() const { return m_sampleOnPath; }
		void setPreserveLabel(uint8_t label, bool preserve);
		bool preserveLabel(uint8_t label) const { return m_preservedLabels.locked(label); }
		const LabelLock& preservedLabels() const { return m_preservedLabels; }
		/// A mask (not owned) limiting the merge; null uses the image frame's own GPU mask, if any.
		void setMask(GlMask* mask) { m_mask = mask; }
		GlMask* mask() const { return m_mask; }

		/// Paints the segment from `start` to `end`; see paintSegments.
		bool paint(const Eigen::Vector3d& start, const Eigen::Vector3d& end, bool erase = false, bool previewOnly = false,
				   const std::optional<Eigen::Vector3d>& sliceNormal = std::nullopt);
		/// Paints the stroke: into the stencil, then (unless `previewOnly`) into the label map, as
		/// the label or, with `erase`, as 0. With a slice normal (3D images only) the stroke is
		/// limited to the voxel layer of the plane through the voxel of the first point: one voxel
		/// along every line of the image axis the normal is closest to, so exactly one slice for a
		/// normal along an image axis. True when at least one segment reached the image.
		bool paintSegments(const std::vector<Segment>& segments, bool erase = false, bool previewOnly = false,
						   const std::optional<Eigen::Vector3d>& sliceNormal = std::nullopt);
		/// As paintSegments, telling a stroke that misses the image (or has no segment) from a
		/// failure.
		StrokeResult paintStroke(const std::vector<Segment>& segments, bool erase = false, bool previewOnly = false,
								 const std::optional<Eigen::Vector3d>& sliceNormal = std::nullopt);
		/// Sets the stencil to zero (only where the last stroke may have written).
		void clearStencil();

		/// The box (label-frame voxels, bounds included) outside which the last stroke left the
		/// label map as it was; empty when it wrote nothing into it.
		const Eigen::AlignedBox3i& labelMapRegion() const { return m_labelMapWritten; }

		/// The stencil of the last stroke (label-frame geometry); null before the first paint.
		SharedImage* stencil() const { return m_stencil.get(); }

		/// Emitted just before and just after the stencil is replaced or destroyed.
		Signal<> stencilAboutToChange;
		Signal<> stencilChanged;
		/// Emitted by every setter that stores a value and by a successful setCurrent.
		Signal<> changed;

	private:
		/// Voxel-centre texel coordinates (i + 0.5; z 0 for one slice) of a world point.
		Eigen::Vector3d toTexel(const Eigen::Vector3d& world) const;
		/// Texture coordinates (0 to 1) to world, the inverse of `toTexel` scaled by the size.
		Eigen::Matrix4d textureToWorld() const;
		void replaceStencil(std::unique_ptr<SharedImage> stencil);
		void updateDefines();
		/// (Re)creates `image` unless it fits `descriptor` (and `format`, when not 0).
		bool ensureTexture(std::unique_ptr<GlImage>& image, const ImageDescriptor& descriptor, Eigen::AlignedBox3i& written,
						   unsigned int format = 0);

		const SharedImageSet* m_image = nullptr;
		SharedImageSet* m_labelMap = nullptr;
		GlMask* m_mask = nullptr;
		int m_label = 1;
		float m_radiusPixels = 5.0f;
		bool m_pixelRadius = true;
		float m_radiusMM = 0.0f;
		bool m_mmRadius = false;
		float m_adaptiveness = 0.0f;
		bool m_matrixIgnored = false;
		bool m_filter = true;
		bool m_filterInput = false;
		int m_filterInputIterations = 50;
		int m_filterKernelSize = 9;
		bool m_useWindowLevel = true;
		bool m_sampleOnPath = true;
		LabelLock m_preservedLabels;

		std::unique_ptr<GlImage> m_filteredInput;
		/// The image frame's values as floats, for frames held in integer textures (32-bit
		/// integers), which the painter's float samplers cannot read; made again when the frame's
		/// revision changes.
		std::unique_ptr<GlImage> m_floatInput;
		std::uint64_t m_floatInputRevision = 0;
		std::unique_ptr<GlFloatCopy> m_floatCopy;
		/// Adaptive paint before smoothing: (coverage, evaluated, inside the tube), label-frame grid.
		std::unique_ptr<GlImage> m_paintBuffer;
		/// The paint buffer's coverage and evaluated channels after smoothing.
		std::unique_ptr<GlImage> m_smoothedPaint;
		std::unique_ptr<SharedImage> m_stencil;
		std::unique_ptr<GlImage> m_passTarget;
		GL::Framebuffer m_framebuffer;
		/// Boxes that may hold non-zero texels (empty: all zero).
		Eigen::AlignedBox3i m_stencilWritten;
		Eigen::AlignedBox3i m_paintBufferWritten;
		Eigen::AlignedBox3i m_passTargetWritten;
		Eigen::AlignedBox3i m_labelMapWritten;
		std::unique_ptr<GlAnisotropicDiffusionFilter> m_diffusionFilter;
		int m_filteredInputFrame = -1;
		std::unique_ptr<GL::ImageProgram> m_paintProgram;
		std::unique_ptr<GlSmoothingFilter> m_smoothingFilter;
		std::unique_ptr<GL::ImageProgram> m_normalizeProgram;
		std::unique_ptr<GL::ImageProgram> m_thresholdProgram;
		std::unique_ptr<GL::ImageProgram> m_drawLineProgram;
		std::unique_ptr<GL::ImageProgram> m_mergeProgram;
		GlMask::Inclusion m_mergeMask;
	};
}
