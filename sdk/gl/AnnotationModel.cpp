/*
 * Keeps a flat list of entries, each owning one annotation, and mirrors it into the views of the
 * current display. Deletion on request, with a data item or by the destructor goes through remove,
 * which tells listeners while the annotation still exists. Lookups are linear searches by pointer,
 * so an unknown annotation is simply not found.
 */
#include "sdk/gl/AnnotationModel.h"

#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlPointBasedAnnotation.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <algorithm>

namespace Quorvane
{
	AnnotationModel::AnnotationModel(DisplayWidgetMulti* display)
		: m_display(display)
	{
	}

	AnnotationModel::~AnnotationModel()
	{
		// Disconnected first, so that no data item's signal reaches a model that is being emptied.
		disconnectAllSignals();
		while (!m_entries.empty())
			remove(m_entries.back().annotation.get(), true);
	}

	std::vector<AnnotationModel::Entry>::const_iterator AnnotationModel::find(const InteractiveObject* annotation) const
	{
		return std::find_if(m_entries.begin(), m_entries.end(),
							[annotation](const Entry& e) { return e.annotation.get() == annotation; });
	}

	void AnnotationModel::showInViews(const Entry& entry, bool show) const
	{
		if (!m_display)
			return;
		const std::vector<GUI::View*> views = entry.data ? m_display->dataViews(entry.data) : m_display->views();
		// Hiding visits every view, because the views showing the data may have changed since the
		// annotation was added.
		for (GUI::View* view : show ? views : m_display->views())
		{
			if (show)
				view->addObject(entry.annotation.get());
			else
				view->removeObject(entry.annotation.get());
		}
	}

	void AnnotationModel::setDisplay(DisplayWidgetMulti* display)
	{
		for (const Entry& e : m_entries)
			showInViews(e, false);
		// showInViews reads m_display, so hiding must come before this assignment and showing
		// after it.
		m_display = display;
		for (const Entry& e : m_entries)
			showInViews(e, true);
	}

	void AnnotationModel::add(InteractiveObject* annotation, Data* data, int frame)
	{
		if (!annotation || find(annotation) != m_entries.end())
			return;
		// Connects when no entry has this data item yet. The test must precede the push, or the
		// new entry would count itself.
		if (data && std::none_of(m_entries.begin(), m_entries.end(), [data](const Entry& e) { return e.data == data; }))
			data->dataDeleted.connect(this, [this](const Data* gone) { onDataDeleted(gone); });
		m_entries.push_back({std::unique_ptr<InteractiveObject>(annotation), data, frame});
		showInViews(m_entries.back(), true);
		annotationAdded.emitSignal(annotation);
	}

	bool AnnotationModel::remove(InteractiveObject* annotation, bool deleteAnnotation)
	{
		auto it = find(annotation);
		if (it == m_entries.end())
			return false;
		annotationRemoved.emitSignal(annotation);
		// Looked up again: a handler may have changed the list.
		it = find(annotation);
		if (it == m_entries.end())
			return false;
		showInViews(*it, false);
		// Moved out before the erase, so the object outlives its entry and can still be released
		// to the caller.
		auto owned = std::move(m_entries[size_t(it - m_entries.begin())].annotation);
		m_entries.erase(it);
		if (!deleteAnnotation)
			owned.release();
		return true;
	}

	void AnnotationModel::onDataDeleted(const Data* data)
	{
		// Collected first, because remove erases from m_entries and would invalidate a loop over
		// it.
		std::vector<InteractiveObject*> doomed;
		for (const Entry& e : m_entries)
			if (e.data == data)
				doomed.push_back(e.annotation.get());
		for (InteractiveObject* annotation : doomed)
			remove(annotation, true);
	}

	Manipulator* AnnotationModel::createDefaultManipulator(GlObject* object) const
	{
		if (auto* pointBased = dynamic_cast<GlPointBasedAnnotation*>(object))
			return new PointBasedAnnotationManipulator(pointBased);
		return new Manipulator();
	}

	std::vector<InteractiveObject*> AnnotationModel::getAll() const
	{
		std::vector<InteractiveObject*> result;
		for (const Entry& e : m_entries)
			result.push_back(e.annotation.get());
		return result;
	}

	std::vector<InteractiveObject*> AnnotationModel::getAnnotations(const Data* data, bool allFrames) const
	{
		int focus = -1;
		if (const auto* set = dynamic_cast<const SharedImageSet*>(data))
			focus = set->focusedIndex();
		std::vector<InteractiveObject*> result;
		// Without allFrames, a focus of 2 lets frames −1 and 2 pass but not 3. Data that is no
		// image set leaves the focus at −1, so only entries for every frame pass.
		for (const Entry& e : m_entries)
			if (e.data == data && (allFrames || e.frame < 0 || e.frame == focus))
				result.push_back(e.annotation.get());
		return result;
	}

	Data* AnnotationModel::data(const InteractiveObject* annotation) const
	{
		auto it = find(annotation);
		return it == m_entries.end() ? nullptr : it->data;
	}

	int AnnotationModel::frame(const InteractiveObject* annotation) const
	{
		auto it = find(annotation);
		return it == m_entries.end() ? -1 : it->frame;
	}
}
