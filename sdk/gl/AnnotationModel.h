#pragma once
// The host's annotations: interactive objects, each attached to a data item (or none) and a frame
// of it (−1: every frame). The model owns them. With a display, an added annotation's GL object
// is drawn in, and its input taken from, every view showing its data (every view when it has
// none). When a data item is deleted, its annotations are deleted with it.

#include "sdk/core/Signal.h"

#include <memory>
#include <vector>

namespace Quorvane
{
	class Data;
	class DisplayWidgetMulti;
	class GlObject;
	class InteractiveObject;
	class Manipulator;

	class AnnotationModel : public SignalReceiver
	{
	public:
		explicit AnnotationModel(DisplayWidgetMulti* display = nullptr);
		~AnnotationModel();
		AnnotationModel(const AnnotationModel&) = delete;
		AnnotationModel& operator=(const AnnotationModel&) = delete;

		DisplayWidgetMulti* display() const { return m_display; }
		/// Moves every annotation from the old display's views to the new one's.
		void setDisplay(DisplayWidgetMulti* display);

		/// Takes ownership of `annotation` (null and repeats are ignored).
		void add(InteractiveObject* annotation, Data* data = nullptr, int frame = -1);
		/// Takes it out of the model and the views; with `deleteAnnotation` deletes it, otherwise
		/// the caller owns it again. False when the model does not hold it.
		bool remove(InteractiveObject* annotation, bool deleteAnnotation);

		/// A new manipulator suited to the object: a PointBasedAnnotationManipulator (Edit mode)
		/// for point-based annotations, else a plain Manipulator. The caller owns it.
		Manipulator* createDefaultManipulator(GlObject* object) const;

		std::vector<InteractiveObject*> getAll() const;
		/// The annotations of `data`; with `allFrames` false only those of the data's focused
		/// frame and of every frame (−1).
		std::vector<InteractiveObject*> getAnnotations(const Data* data, bool allFrames) const;
		/// The data item and frame an annotation is attached to (null and −1 when unknown).
		Data* data(const InteractiveObject* annotation) const;
		int frame(const InteractiveObject* annotation) const;

		Signal<InteractiveObject*> annotationAdded;
		/// Emitted before an annotation leaves the model.
		Signal<InteractiveObject*> annotationRemoved;

	private:
		struct Entry
		{
			std::unique_ptr<InteractiveObject> annotation;
			Data* data = nullptr;
			int frame = -1;
		};

		void showInViews(const Entry& entry, bool show) const;
		void onDataDeleted(const Data* data);
		std::vector<Entry>::const_iterator find(const InteractiveObject* annotation) const;

		DisplayWidgetMulti* m_display;
		std::vector<Entry> m_entries;
	};
}
