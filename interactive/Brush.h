#pragma once
// A brush for the host's views: holding the left button paints the painter's label along the
// mouse path, holding the right button erases; between strokes a circle cursor and the outline
// of the would-be stroke show where it would paint. It works on the views of a display or on a
// list of views the caller keeps alive. The painter holds the image and the label map and does the
// painting; the brush decides when and where. Constructed disabled; GUI thread only, with a
// current GL context.

#include "interactive/LambdaEventHandler.h"
#include "sdk/core/Signal.h"
#include "sdk/gl/DisplayWidgetMultiAdapter.h"

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <vector>

namespace Quorvane
{
	class DummyGlObject;
	class GlCircle;
	class GlIsolineRenderer;
	class GlView;
	namespace GUI
	{
		class View;
		template <typename G, typename H>
		class TypedViewObject;
	}
}

namespace Quorvane::Seg
{
	class LabelPainter;

	class Brush : public SignalReceiver
	{
	public:
		/// Works on the views of `display`.
		Brush(LabelPainter& painter, DisplayWidgetMultiAdapter display);
		/// Works on `views`, which the caller keeps alive and may change; the brush reads it at every
		/// enable, disable and preview toggle.
		Brush(LabelPainter& painter, const std::vector<GUI::View*>& views);
		~Brush() override;
		Brush(const Brush&) = delete;
		Brush& operator=(const Brush&) = delete;

		/// Puts the input object (and the chosen previews, in slice views) into the views.
		void enable();
		/// Takes them out again and ends a stroke in progress (`strokeFinished`): the buttons held
		/// are forgotten, so the next press begins a new stroke.
		void disable();
		bool isEnabled() const { return m_enabled; }
		bool isPainting() const { return m_painting; }

		void setShowIsolinePreview(bool on);
		bool showIsolinePreview() const { return m_showOutline; }
		void setShowCirclePreview(bool on);
		bool showCirclePreview() const { return m_showCircle; }
		/// Other slice views follow the stroke.
		void setLinkViews(bool link) { m_linkViews = link; }
		/// Strokes in slice views stay in the displayed voxel layer.
		void setPaintIn2D(bool in2D) { m_paintIn2D = in2D; }
		/// Colour of the circle and of the outline preview.
		void setPreviewColor(const Eigen::Vector4d& color);

		void setLabel(int label);
		void setRadiusMM(float radius);
		void setAdaptiveness(float adaptiveness);
		void setFilter(bool filter);

		/// Redraws the outline preview at the last position (after painter settings changed).
		void updateIsolinePreview();
		/// The views worked in: with a display those showing the painter's image (or all, when
		/// `onlyImageViews` is false or there is no image), else the given list.
		std::vector<GUI::View*> views(bool onlyImageViews) const;

		GlCircle& circle() { return *m_circle; }
		GlIsolineRenderer& outlineRenderer() { return *m_outline; }

		Signal<> strokeStarted;
		/// After every stroke step that painted: true when painting, false when erasing.
		Signal<bool> painted;
		Signal<> strokeFinished;

	private:
		using InputObject = GUI::TypedViewObject<DummyGlObject, LambdaEventHandler>;

		void init();
		void repaint() const;
		GUI::EventResult onStroke(bool left, bool right, const Eigen::Vector3d& point, const GlView& view);

		std::optional<DisplayWidgetMultiAdapter> m_display;
		const std::vector<GUI::View*>* m_viewList = nullptr;
		LabelPainter& m_painter;
		bool m_enabled = false;
		bool m_showOutline = true;
		bool m_showCircle = false;
		bool m_linkViews = true;
		bool m_paintIn2D = false;
		std::unique_ptr<InputObject> m_viewObject;
		std::unique_ptr<GlCircle> m_circle;
		std::unique_ptr<GlIsolineRenderer> m_outline;
		std::optional<Eigen::Vector3d> m_lastPosition;
		std::optional<Eigen::Vector3d> m_lastNormal;
		bool m_painting = false;
	};
}
