/*
 * Panels reach the host through their main window pointer, which starts out null; until it is set,
 * the lookups here return null and a close request does nothing.
 */
#include "sdk/lib/algorithm/AlgorithmController.h"

#include "sdk/lib/gui/MainWindowBase.h"

namespace Quorvane
{
	DataModel* Controller::dataModel() const
	{
		return m_mainWindow ? &m_mainWindow->dataModel() : nullptr;
	}

	DisplayWidgetMulti* Controller::display() const
	{
		return m_mainWindow ? m_mainWindow->display() : nullptr;
	}

	AlgorithmController::AlgorithmController(Algorithm* algorithm)
		: m_algorithm(algorithm)
	{
	}

	AlgorithmController::~AlgorithmController() = default;

	void AlgorithmController::closeAlgorithm(bool deleteAlgorithm)
	{
		if (MainWindowBase* window = mainWindow())
			window->closeController(this, deleteAlgorithm);
	}
}
