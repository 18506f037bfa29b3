#pragma once
// Panel of the label statistics: the generic algorithm panel that, after a successful run, shows
// the statistics table in a modal dialog with a button that copies the CSV text.

#include "sdk/lib/algorithm/DefaultAlgorithmController.h"

#include <QDialog>

#include <string>

class QTableWidget;

namespace Quorvane
{
	class LabelStatisticsAlgorithm;

	class LabelStatisticsController : public DefaultAlgorithmController
	{
		Q_OBJECT

	public:
		explicit LabelStatisticsController(LabelStatisticsAlgorithm* algorithm);

		void onCompute() override;
	};

	/// The modal table of one statistics run.
	class CsvDialog : public QDialog
	{
	public:
		explicit CsvDialog(std::string csv);

		/// Puts the CSV text on the system clipboard.
		void copyToClipboard() const;
		QTableWidget* table() const { return m_table; }

	private:
		std::string m_csv;
		QTableWidget* m_table = nullptr;
	};
}
