/*
 * Builds a fixed set of views once and shares the visible data out among them. All data reaches
 * the views through setVisibleData, which picks one 2D image, one volume and a list for the 3D
 * views; when a shown item is deleted, its signal leads back there with a shortened list. The view
 * lists are filled only in the constructor, so the raw view pointers handed out stay good while
 * the display lives. Objects and rendering go through the list that views() gathers.
 */
#include "sdk/gl/DisplayWidgetMulti.h"

#include "sdk/gl/GlSliceView.h"
#include "sdk/gl/GlVolumeView.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/SharedImageSet.h"

namespace Quorvane
{
	namespace
	{
		GUI::View* at(const std::vector<std::unique_ptr<GUI::View>>& list, int index)
		{
			return index >= 0 && index < int(list.size()) ? list[size_t(index)].get() : nullptr;
		}

		// A set without a frame is no volume, so a false result does not yet mean there is a 2D
		// image to show.
		bool isVolume(const SharedImageSet& set)
		{
			const SharedImage* frame = set.get(-1);
			return frame && frame->descriptor().slices > 1;
		}
	}

	DisplayWidgetMulti::DisplayWidgetMulti(int number2D, int numberSlice, int number3D, int viewSize, QObject* parent)
		: QObject(parent)
	{
		for (int i = 0; i < number2D; ++i)
			m_views2D.push_back(std::make_unique<GUI::View>(GUI::View::View2D, std::make_unique<GlSliceView>(viewSize, viewSize)));
		for (int i = 0; i < numberSlice; ++i)
			m_viewsSlice.push_back(
				std::make_unique<GUI::View>(GUI::View::ViewSlice, std::make_unique<GlSliceView>(viewSize, viewSize)));
		for (int i = 0; i < number3D; ++i)
			m_views3D.push_back(std::make_unique<GUI::View>(GUI::View::View3D, std::make_unique<GlVolumeView>(viewSize, viewSize)));
	}

	DisplayWidgetMulti::~DisplayWidgetMulti()
	{
		// The connected lambdas hold `this`, so they must be cut before the display goes; data may
		// outlive it.
		for (auto& c : m_dataConnections)
			c->disconnect();
	}

	GUI::View* DisplayWidgetMulti::view2D(int index) const
	{
		return at(m_views2D, index);
	}

	GUI::View* DisplayWidgetMulti::viewSlice(int index) const
	{
		return at(m_viewsSlice, index);
	}

	GUI::View* DisplayWidgetMulti::view3D(int index) const
	{
		return at(m_views3D, index);
	}

	std::vector<GUI::View*> DisplayWidgetMulti::views(int filter) const
	{
		std::vector<GUI::View*> result;
		for (const auto* list : {&m_views2D, &m_viewsSlice, &m_views3D})
			for (const auto& view : *list)
				if (filter == 0 || (filter & view->type()))
					result.push_back(view.get());
		return result;
	}

	std::vector<GUI::View*> DisplayWidgetMulti::dataViews(const Data* data, int filter) const
	{
		std::vector<GUI::View*> result;
		for (GUI::View* view : views(filter))
			if (data && view->showsData(data))
				result.push_back(view);
		return result;
	}

	void DisplayWidgetMulti::setVisibleData(const DataList& data)
	{
		// Old connections go first: an item shown in two calls running would otherwise report its
		// deletion twice.
		for (auto& c : m_dataConnections)
			c->disconnect();
		m_dataConnections.clear();
		m_visibleData = data;
		for (Data* item : data)
			m_dataConnections.push_back(item->dataDeleted.connect([this](const Data* gone) { onDataDeleted(gone); }));

		// The first of each kind wins. Given a one-slice A and volumes V and W, the 2D views get
		// A, the slice views V, and the 3D views V and W.
		SharedImageSet* image2D = nullptr;
		SharedImageSet* volume = nullptr;
		DataList shown3D;
		for (SharedImageSet* set : data.getImages())
		{
			if (isVolume(*set))
			{
				if (!volume)
					volume = set;
				shown3D.add(set);
			}
			else if (!image2D && set->get(-1))
				image2D = set;
		}
		for (Data* item : data)
			if (dynamic_cast<Mesh*>(item))
				shown3D.add(item);

		for (auto& view : m_views2D)
		{
			// The cast relies on the constructor, which gives 2D and slice views a GlSliceView.
			// Null is passed on too, so a view learns that its image is gone.
			static_cast<GlSliceView*>(view->view())->slice().setImageData(image2D, 2);
			view->setVisibleData(image2D ? DataList{image2D} : DataList{});
		}
		for (size_t i = 0; i < m_viewsSlice.size(); ++i)
		{
			// Axes run 2, 1, 0 for i = 0, 1, 2 and start again with 2 at i = 3.
			static_cast<GlSliceView*>(m_viewsSlice[i]->view())->slice().setImageData(volume, 2 - int(i % 3));
			m_viewsSlice[i]->setVisibleData(volume ? DataList{volume} : DataList{});
		}
		for (auto& view : m_views3D)
			view->setVisibleData(shown3D);
		emit visibleDataChanged(m_visibleData);
	}

	void DisplayWidgetMulti::onDataDeleted(const Data* data)
	{
		// Choosing afresh from what remains lets the next volume take the place of a deleted first
		// one.
		DataList remaining = m_visibleData;
		remaining.remove(data);
		setVisibleData(remaining);
	}

	void DisplayWidgetMulti::addObject(GlObject* object, int filter)
	{
		for (GUI::View* view : views(filter))
			view->view()->addObject(object);
	}

	void DisplayWidgetMulti::removeObject(GlObject* object)
	{
		for (GUI::View* view : views())
			view->view()->removeObject(object);
	}

	void DisplayWidgetMulti::removeObjects(const std::vector<const GlObject*>& objects)
	{
		for (GUI::View* view : views())
			view->view()->removeObjects(objects);
	}

	bool DisplayWidgetMulti::update()
	{
		bool ok = true;
		// render() stands left of `&&`, so one failing view does not keep the later ones from
		// being rendered.
		for (GUI::View* view : views())
			ok = view->view()->render() && ok;
		return ok;
	}
}
