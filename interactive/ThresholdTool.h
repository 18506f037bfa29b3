#pragma once
// Labels every pixel of an image frame whose intensity lies in a range. While enabled, the
// display's 2D and slice views show a translucent preview of the pixels that would be labelled
// (in the active label's colour); apply(frame) writes the active label into that label frame on
// the GPU. Locked labels are never overwritten, and an optional mask limits preview and apply.
// The range is given in stored or in original (true) units; either way it is an inclusive range of
// stored values, exact for every stored value of an integer or float image, subnormal floats
// included (a double or half-float image is compared as the GPU holds it, rounded to float or
// half). A range whose two ends are
// equal does nothing: no preview, and apply writes nothing, whatever the image holds at that
// value. GUI thread only, with a current GL context for drawing and applying.

#include "interactive/LabelLock.h"
#include "sdk/core/Signal.h"
#include "sdk/gl/DisplayWidgetMultiAdapter.h"
#include "interactive/ThresholdToolFloatBits.h"
#include "sdk/gl/GlMask.h"

#include <memory>
#include <string>

namespace Quorvane
{
	class GlMask;
	namespace GL
	{
		class ImageProgram;
		class Program;
	}
	struct ImageDescriptor;
	class SharedImage;
	class SharedImageSet;
}

namespace Quorvane::Seg
{
	class ThresholdOverlay;

	class ThresholdTool : public SignalReceiver
	{
	public:
		explicit ThresholdTool(DisplayWidgetMultiAdapter display);
		~ThresholdTool() override;
		ThresholdTool(const ThresholdTool&) = delete;
		ThresholdTool& operator=(const ThresholdTool&) = delete;

		/// Both sets, or neither; exactly one is refused with an error and changes nothing.
		void setTargetLabelMap(const SharedImageSet* image, SharedImageSet* labelMap);
		const SharedImageSet* image() const { return m_image; }
		SharedImageSet* labelMap() const { return m_labelMap; }
		/// A mask (not owned); null uses the image frame's own GPU mask, if any.
		void setMask(GlMask* mask) { m_mask = mask; }
		GlMask* mask() const { return m_mask; }
		void setActiveLabel(unsigned char label);
		unsigned char activeLabel() const { return m_activeLabel; }
		void setPreserveLabel(unsigned char label, bool locked);
		const LabelLock& lockedLabels() const { return m_lockedLabels; }
		/// The range in stored values.
		void setRangeStorage(double low, double high);
		/// The range in original (true) values.
		void setRangeOriginal(double low, double high);
		double low() const { return m_low; }
		double high() const { return m_high; }
		bool isRangeOriginal() const { return m_rangeOriginal; }

		/// Repaints the views while enabled.
		void updatePreview();
		void enable();
		void disable();
		bool isEnabled() const { return m_enabled; }
		ThresholdOverlay* overlay() const { return m_overlay.get(); }

		/// Writes the active label into label frame `frame` where image frame `frame` lies in the
		/// range. Nothing without both sets, with sets of different frame counts, an empty range, a
		/// frame index outside the sets, or a label frame off the image frame's grid or not of
		/// one byte (the last three an error); −1 is the focused frame.
		void apply(int frame);

		/// The shader declarations for reading an image frame: for 32-bit integer frames, which
		/// are integer textures a float sampler cannot read, `IMAGE_SAMPLER` (an integer sampler)
		/// and `IMAGE_VALUE` (the type a value and the range are compared in); for float frames
		/// also `IMAGE_KEY`, the place of a float's bits in the order of floats; empty otherwise,
		/// where the shaders read normalised floats.
		static std::string imageDefines(const ImageDescriptor& frame, bool is3D);
		/// Whether the shaders read image frame `frame` as the bits of its floats (float and double
		/// frames, from a ThresholdToolFloatBits texture): GPUs may flush subnormal floats to zero
		/// in any float operation, so the range is compared on the places of the floats' bits in
		/// their order instead.
		static bool readsFloatBits(const ImageDescriptor& frame);
		/// Sets `u_low` and `u_high` of `program` to the range as the GPU reads image frame
		/// `frame`, so that the inclusive test in the shaders selects exactly the stored values
		/// inside the range: for integer frames the whole stored values inside it (as stored for
		/// 32-bit ones, else half a step outside them on the normalised scale), for float frames
		/// the places of the floats inside it.
		void setRangeArguments(GL::Program& program, const SharedImage& frame) const;
		/// The mask for a frame: the tool's own, else the frame's GPU mask; null without either.
		GlMask* maskFor(const SharedImage& frame) const;

	private:
		void repaint() const;

		DisplayWidgetMultiAdapter m_display;
		const SharedImageSet* m_image = nullptr;
		SharedImageSet* m_labelMap = nullptr;
		GlMask* m_mask = nullptr;
		bool m_enabled = false;
		bool m_rangeOriginal = true;
		double m_low = 0.0;
		double m_high = 0.0;
		unsigned char m_activeLabel = 1;
		LabelLock m_lockedLabels;
		std::unique_ptr<ThresholdOverlay> m_overlay;
		/// The apply program, kept between applies and rebuilt when the frame's dimension changes.
		std::unique_ptr<GL::ImageProgram> m_applyProgram;
		GlMask::Inclusion m_applyMask;
		ThresholdToolFloatBits m_applyBits;
	};
}
