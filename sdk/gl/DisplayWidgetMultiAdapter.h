#pragma once
// A light handle on the host's display, copied by value into tools: it may refer to no display,
// in which case it reports no views and updates nothing.

#include <vector>

namespace Quorvane
{
	class Data;
	class DisplayWidgetMulti;
	class GlView;
	namespace GUI
	{
		class View;
	}

	/// One view of the display, as tools see it.
	class ImageView2DAdapter
	{
	public:
		explicit ImageView2DAdapter(GUI::View* view = nullptr)
			: m_view(view)
		{
		}
		/// The view's GlView; null for no view.
		GlView* view() const;
		GUI::View* hostView() const { return m_view; }

	private:
		GUI::View* m_view;
	};

	class DisplayWidgetMultiAdapter
	{
	public:
		explicit DisplayWidgetMultiAdapter(DisplayWidgetMulti* display = nullptr)
			: m_display(display)
		{
		}

		DisplayWidgetMulti* display() const { return m_display; }
		bool isValid() const { return m_display != nullptr; }

		int number2DViews() const;
		int numberSliceViews() const;
		int number3DViews() const;
		ImageView2DAdapter view2D(int index) const;
		ImageView2DAdapter viewSlice(int index) const;
		ImageView2DAdapter view3D(int index) const;
		/// The views whose type is in `filter` (`GUI::View::Type` flags; 0: all); none without a display.
		std::vector<GUI::View*> views(int filter = 0) const;
		/// Those of `views(filter)` that show `data`.
		std::vector<GUI::View*> dataViews(const Data* data, int filter = 0) const;
		/// Repaints every view.
		void update() const;

	private:
		DisplayWidgetMulti* m_display;
	};
}
