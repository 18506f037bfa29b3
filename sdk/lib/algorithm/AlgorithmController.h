#pragma once
// Bases of the panels. A panel is a Qt widget that also derives from one of these classes; the
// host owns it, and an algorithm panel refers to (but does not own) its algorithm.

#include "sdk/core/Signal.h"
#include "sdk/lib/data/DataList.h"

#include <vector>

class QWidget;

namespace Quorvane
{
	class Algorithm;
	class MainWindowBase;
	class DataModel;
	class DisplayWidgetMulti;

	/// Base of every panel: data-selection hooks and where the host may place it.
	class Controller : public SignalReceiver
	{
	public:
		/// Where a panel can be shown in the host window.
		enum Location : int
		{
			Left = 1,
			Right = 2,
			Floating = 3
		};

		~Controller() override = default;

		virtual void onSelectedDataChanged(const DataList&) {}
		virtual void onVisibleDataChanged(const DataList&) {}
		virtual std::vector<int> supportedLocations() const { return {Left, Right, Floating}; }
		virtual int preferredLocation() const { return Left; }

		/// The widget of the panel (the panel object itself for QWidget panels).
		virtual QWidget* widget() = 0;

		MainWindowBase* mainWindow() const { return m_mainWindow; }
		void setMainWindow(MainWindowBase* window) { m_mainWindow = window; }
		DataModel* dataModel() const;
		DisplayWidgetMulti* display() const;

	private:
		MainWindowBase* m_mainWindow = nullptr;
	};

	/// Base of the panels that drive one algorithm.
	class AlgorithmController : public Controller
	{
	public:
		explicit AlgorithmController(Algorithm* algorithm);
		~AlgorithmController() override;

		/// Called once after the host placed the panel.
		virtual void init() {}
		virtual void onAlgorithmParametersChanged() {}
		virtual void onAlgorithmOutputChanged() {}

		Algorithm* algorithm() const { return m_algorithm; }

		/// Asks the host to close this panel (and, with `deleteAlgorithm`, its algorithm).
		void closeAlgorithm(bool deleteAlgorithm = true);

	protected:
		Algorithm* m_algorithm;
	};
}
