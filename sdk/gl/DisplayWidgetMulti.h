#pragma once
// The host's display: a fixed set of views rendered offscreen. 2D views show 2D images, slice
// views planes through volumes (slice view i looks along the frame's z, y and x axis for i = 0, 1,
// 2, and again from 3 on), 3D views volumes and meshes. The display decides per view type which
// of the visible data each view shows.

#include "sdk/gl/View.h"
#include "sdk/lib/data/DataList.h"

#include <QObject>

#include <memory>
#include <vector>

namespace Quorvane
{
	class GlObject;

	class DisplayWidgetMulti : public QObject
	{
		Q_OBJECT

	public:
		/// `viewSize` pixels square per view.
		explicit DisplayWidgetMulti(int number2D = 1, int numberSlice = 3, int number3D = 1, int viewSize = 256,
									QObject* parent = nullptr);
		~DisplayWidgetMulti() override;

		int number2DViews() const { return int(m_views2D.size()); }
		int numberSliceViews() const { return int(m_viewsSlice.size()); }
		int number3DViews() const { return int(m_views3D.size()); }
		/// The i-th view of a type; null outside.
		GUI::View* view2D(int index) const;
		GUI::View* viewSlice(int index) const;
		GUI::View* view3D(int index) const;

		/// Views whose type is in `filter` (`GUI::View::Type` flags; 0: all), 2D, slice, 3D order.
		std::vector<GUI::View*> views(int filter = 0) const;
		/// Those of `views(filter)` that show `data`.
		std::vector<GUI::View*> dataViews(const Data* data, int filter = 0) const;

		/// Shows the data: 2D images in the 2D views, the first volume in the slice views, volumes
		/// and meshes in the 3D views. Emits visibleDataChanged.
		void setVisibleData(const DataList& data);
		const DataList& visibleData() const { return m_visibleData; }

		/// Adds a GL object (not owned) to the GlView of every view of the filter's types.
		void addObject(GlObject* object, int filter = 0);
		/// Removes it from every view.
		void removeObject(GlObject* object);
		/// Removes many objects from every view, one pass over each view's list.
		void removeObjects(const std::vector<const GlObject*>& objects);

		/// Renders every view; false when one could not be rendered.
		bool update();

	signals:
		void visibleDataChanged(const Quorvane::DataList& data);

	private:
		/// Drops data the display shows when it is deleted.
		void onDataDeleted(const Data* data);

		std::vector<std::unique_ptr<GUI::View>> m_views2D;
		std::vector<std::unique_ptr<GUI::View>> m_viewsSlice;
		std::vector<std::unique_ptr<GUI::View>> m_views3D;
		DataList m_visibleData;
		std::vector<std::shared_ptr<SignalConnection>> m_dataConnections;
	};
}
