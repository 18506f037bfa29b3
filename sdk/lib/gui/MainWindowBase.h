#pragma once
// The host window as panels see it: the data model, the selection, the annotation model and the
// views, and the open algorithm panels. It works without a display: panels are created as
// widgets but need not be shown.

#include "sdk/core/Signal.h"
#include "sdk/lib/data/DataList.h"
#include "sdk/lib/data/DataModel.h"
#include "sdk/lib/gui/DataFilterModel.h"

#include <memory>
#include <string>
#include <vector>

namespace Quorvane
{
	class Algorithm;
	class AlgorithmController;
	class AnnotationModel;
	class DisplayWidgetMulti;
	class Progress;

	class MainWindowBase
	{
	public:
		MainWindowBase();
		virtual ~MainWindowBase();
		MainWindowBase(const MainWindowBase&) = delete;
		MainWindowBase& operator=(const MainWindowBase&) = delete;

		DataModel& dataModel() { return m_dataModel; }
		/// What the host's data list hides.
		DataFilterModel& dataFilterModel() { return m_dataFilterModel; }
		/// The annotation model and the views belong to the GL layer; null until it sets them.
		AnnotationModel* annotationModel() const { return m_annotationModel; }
		void setAnnotationModel(AnnotationModel* model) { m_annotationModel = model; }
		DisplayWidgetMulti* display() const { return m_display; }
		void setDisplay(DisplayWidgetMulti* display) { m_display = display; }
		Progress* progress() const { return m_progress; }
		void setProgress(Progress* progress) { m_progress = progress; }

		/// Replaces the selection and tells every open panel.
		void selectData(const DataList& data);
		const DataList& selectedData() const { return m_selection; }

		/// Takes over an algorithm and, with `openPanel`, creates its panel through the registered
		/// controller factories. Returns the panel, or null when none was made.
		AlgorithmController* addAlgorithm(std::unique_ptr<Algorithm> algorithm, bool openPanel = true);
		/// The open panel whose algorithm has the given display name (or id), or null.
		AlgorithmController* findController(const std::string& nameOrId) const;
		/// Closes a panel; with `deleteAlgorithm` its algorithm goes too.
		void closeController(AlgorithmController* controller, bool deleteAlgorithm);
		std::vector<AlgorithmController*> controllers() const;

		Signal<const DataList&> signalSelectionChanged;

	private:
		struct Open
		{
			std::unique_ptr<Algorithm> algorithm;
			std::unique_ptr<AlgorithmController> controller;
		};

		DataModel m_dataModel;
		DataFilterModel m_dataFilterModel;
		AnnotationModel* m_annotationModel = nullptr;
		DisplayWidgetMulti* m_display = nullptr;
		Progress* m_progress = nullptr;
		DataList m_selection;
		std::vector<Open> m_open;
	};
}
