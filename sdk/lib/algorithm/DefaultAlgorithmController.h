#pragma once
// The generic panel of an algorithm: one form row per parameter of the algorithm's configuration
// (check box, spin box, combo box or text field, chosen from the parameter's type code, its
// attributes and its value), a Compute button and a status line.

#include "sdk/lib/algorithm/AlgorithmController.h"
#include "sdk/lib/data/OwningDataList.h"

#include <QWidget>

#include <map>
#include <string>

class QFormLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace Quorvane
{
	class Properties;

	class DefaultAlgorithmController : public QWidget, public AlgorithmController
	{
		Q_OBJECT

	public:
		/// `showProgress` adds a progress bar that follows the algorithm during Compute;
		/// `closeAfterCompute` asks the host to close the panel after a successful Compute.
		DefaultAlgorithmController(Algorithm* algorithm, const QString& title = QString(), bool showProgress = false,
								   bool closeAfterCompute = false);
		~DefaultAlgorithmController() override;

		void init() override;
		QWidget* widget() override { return this; }
		void onAlgorithmParametersChanged() override;

		QPushButton* computeButton() const { return m_computeButton; }
		QLabel* statusLabel() const { return m_status; }
		/// The editor widget of a parameter key, or null.
		QWidget* editor(const std::string& key) const;
		QVBoxLayout* layout() const { return m_layout; }
		const QString& title() const { return m_title; }
		bool showsProgress() const { return m_showProgress; }
		bool closesAfterCompute() const { return m_closeAfterCompute; }

	public slots:
		/// Runs the algorithm; on success hands its output (after `postprocessOutput`) to the data
		/// model of the main window, if there is one.
		virtual void onCompute();
		/// Writes one edited value back into the algorithm.
		virtual void onParameterChanged(const std::string& key, const std::string& text);

	protected:
		/// Hook for subclasses to adjust the output before it reaches the data model.
		virtual OwningDataList postprocessOutput(OwningDataList output) { return output; }

	private:
		void buildForm();
		QWidget* makeEditor(const std::string& key, const Properties& configuration);
		void refreshEditors();

		QString m_title;
		bool m_showProgress;
		bool m_closeAfterCompute;
		QVBoxLayout* m_layout = nullptr;
		QFormLayout* m_form = nullptr;
		QPushButton* m_computeButton = nullptr;
		QProgressBar* m_progressBar = nullptr;
		QLabel* m_status = nullptr;
		std::map<std::string, QWidget*> m_editors;
		bool m_updating = false;
	};
}
