/*
 * Owns the open algorithms with their panels, and the current selection. addAlgorithm() stores an
 * entry and starts its panel, selectData() passes a selection to the panels, and closeController()
 * ends a panel. An entry can exist without a panel, so selectData() and the lookups test the
 * controller first.
 */
#include "sdk/lib/gui/MainWindowBase.h"

#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/algorithm/AlgorithmController.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"

#include <QWidget>

namespace Quorvane
{
	MainWindowBase::MainWindowBase() = default;

	MainWindowBase::~MainWindowBase()
	{
		// Panels refer to their algorithms: they go first.
		for (auto& o : m_open)
			o.controller.reset();
		m_open.clear();
	}

	void MainWindowBase::selectData(const DataList& data)
	{
		m_selection = data;
		for (auto& o : m_open)
			if (o.controller)
				o.controller->onSelectedDataChanged(m_selection);
		// Listeners run after the open panels have received the new selection.
		signalSelectionChanged.emitSignal(m_selection);
	}

	AlgorithmController* MainWindowBase::addAlgorithm(std::unique_ptr<Algorithm> algorithm, bool openPanel)
	{
		if (!algorithm)
			return nullptr;
		Open o;
		if (openPanel)
			o.controller.reset(FactoryRegistry::get().createController(algorithm.get()));
		o.algorithm = std::move(algorithm);
		AlgorithmController* controller = o.controller.get();
		// Stored before init(), so findController() can already return the panel while it sets
		// itself up. The raw pointer stays valid because the move transfers ownership, not the
		// object.
		m_open.push_back(std::move(o));
		if (controller)
		{
			controller->setMainWindow(this);
			controller->init();
		}
		return controller;
	}

	AlgorithmController* MainWindowBase::findController(const std::string& nameOrId) const
	{
		for (const auto& o : m_open)
			if (o.controller && o.algorithm &&
				(o.algorithm->factoryInfo().name == nameOrId || o.algorithm->factoryInfo().id == nameOrId))
				return o.controller.get();
		return nullptr;
	}

	void MainWindowBase::closeController(AlgorithmController* controller, bool deleteAlgorithm)
	{
		for (auto it = m_open.begin(); it != m_open.end(); ++it)
		{
			if (it->controller.get() != controller)
				continue;
			// A panel may ask to be closed from inside one of its own slots: delete it later.
			if (QWidget* w = it->controller->widget())
			{
				it->controller.release();
				w->deleteLater();
			}
			else
				it->controller.reset();
			// Without this, the entry stays with an empty controller and its algorithm alive.
			// erase() invalidates the iterator, so the loop must end here.
			if (deleteAlgorithm)
				m_open.erase(it);
			return;
		}
	}

	std::vector<AlgorithmController*> MainWindowBase::controllers() const
	{
		std::vector<AlgorithmController*> result;
		for (const auto& o : m_open)
			if (o.controller)
				result.push_back(o.controller.get());
		return result;
	}
}
