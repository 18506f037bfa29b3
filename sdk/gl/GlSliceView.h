#pragma once
// A view of one plane through an image set: the focused frame's slice, shown with the window and
// level of the set's `DisplayOptions2d` (label maps in their label colours), under the view's
// objects. The camera looks at the slice rectangle head-on and fits it into the view, keeping its
// aspect; the slice's x axis points right and its y axis down, so the first image row is at the
// top as in a picture.

#include "sdk/gl/GlSlice.h"
#include "sdk/gl/GlUnitScaledCopy.h"
#include "sdk/gl/GlView.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Quorvane
{
	namespace GL
	{
		class Program;
		class Sampler;
		class VertexBuffer;
	}

	class GlSliceView : public GlView
	{
	public:
		GlSliceView(int width = 256, int height = 256);
		~GlSliceView() override;

		GlSlice& slice() { return m_slice; }
		const GlSlice& slice() const { return m_slice; }
		/// Shows `data` (not owned) across frame axis `axis`, through its middle slice; the data
		/// become the view's visible data.
		void setImageData(SharedImageSet* data, int axis = 2);
		/// Moves to voxel layer `index` of the focused frame; false outside.
		bool setCurrentSlice(int index) { return m_slice.setCurrentSlice(index); }

		/// Magnification relative to fitting the slice into the view (1).
		double zoom() const { return m_zoom; }
		void setZoom(double zoom);
		/// Linear (true, the default) or nearest sampling of grey-value images; label maps and
		/// integer images are always sampled nearest. Where linear sampling meets a NaN or an
		/// infinity, the nearest voxel's own value is shown.
		void setInterpolation(bool linear) { m_linear = linear; }
		/// Opacity of the image layer in [0, 1].
		void setImageOpacity(double opacity) { m_opacity = opacity; }

	protected:
		void updateCamera() override;
		void drawContent() override;

	private:
		GL::Program* program(const std::string& defines);
		/// Whether every stored value of `frame` (a 32-bit integer frame) is exact in float.
		bool integerValuesExactInFloat(const SharedImage& frame);

		GlSlice m_slice;
		double m_zoom = 1.0;
		bool m_linear = true;
		double m_opacity = 1.0;
		std::map<std::string, std::unique_ptr<GL::Program>> m_programs;
		std::unique_ptr<GL::VertexBuffer> m_corners;
		std::unique_ptr<GL::Sampler> m_linearSampler;
		std::unique_ptr<GL::Sampler> m_nearestSampler;
		GlUnitScaledCopy m_unitScaled;
		/// Whether every stored value of a 32-bit integer frame is exact in float, for the frame
		/// revision it was found for (0: none yet).
		std::uint64_t m_integerRangeRevision = 0;
		bool m_integerRangeExactInFloat = false;
	};
}
