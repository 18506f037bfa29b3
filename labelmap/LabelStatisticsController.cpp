/*
 * Turns the CSV text of a successful statistics run into a modal table. The controller lets the
 * base class handle the run, then passes the text to a dialog, which cuts it into lines and the
 * lines into cells. The first line becomes the column headers, and the first cell of every later
 * line the row header. The dialog keeps the text itself, so the clipboard gets the CSV as it was
 * and not one rebuilt from the table.
 */
#include "labelmap/LabelStatisticsController.h"

#include "labelmap/LabelStatisticsAlgorithm.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <vector>

namespace Quorvane
{
	namespace
	{
		/// Cells of one ";"-separated line; a quoted cell may hold ";" and doubled quotes.
		std::vector<std::string> splitCells(const std::string& line)
		{
			// Starting with one empty cell means that even an empty line yields a cell, so
			// cells[0] exists for every caller. Example: a;"b;""c""" gives the two cells a and
			// b;"c".
			std::vector<std::string> cells(1);
			bool quoted = false;
			for (size_t i = 0; i < line.size(); ++i)
			{
				const char c = line[i];
				if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
				{
					cells.back() += '"';
					++i;
				}
				else if (c == '"')
					quoted = !quoted;
				else if (c == ';' && !quoted)
					cells.emplace_back();
				else
					cells.back() += c;
			}
			return cells;
		}

		/// Lines of the CSV text; a line break inside a quoted cell does not end the line.
		std::vector<std::string> splitLines(const std::string& text)
		{
			std::vector<std::string> lines;
			std::string current;
			bool quoted = false;
			for (char c : text)
			{
				// A doubled quote flips the flag twice and so changes nothing. The quotes stay in
				// the line because splitCells still needs them.
				if (c == '"')
					quoted = !quoted;
				if (c == '\n' && !quoted)
				{
					lines.push_back(current);
					current.clear();
				}
				else
					current += c;
			}
			if (!current.empty())
				lines.push_back(current);
			return lines;
		}

		QTableWidgetItem* rightAligned(const std::string& text)
		{
			auto* item = new QTableWidgetItem(QString::fromUtf8(text.c_str()));
			item->setData(Qt::TextAlignmentRole, int(Qt::AlignRight));
			return item;
		}
	}

	CsvDialog::CsvDialog(std::string csv)
		: m_csv(std::move(csv))
	{
		setWindowTitle("Label Statistics");
		// onCompute creates the dialog on the stack, so Qt must not delete it on closing.
		setAttribute(Qt::WA_DeleteOnClose, false);
		m_table = new QTableWidget(0, 0);
		m_table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
		m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
		m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
		auto* button = new QPushButton("Copy CSV to Clipboard");
		connect(button, &QPushButton::clicked, this, &CsvDialog::copyToClipboard);

		bool header = true;
		int row = 0;
		for (const std::string& line : splitLines(m_csv))
		{
			const std::vector<std::string> cells = splitCells(line);
			if (header)
			{
				header = false;
				// The first header cell stands above the row headers and has no column of its own:
				// 7 cells make 6 columns.
				m_table->setColumnCount(int(cells.size()) - 1);
				for (size_t k = 1; k < cells.size(); ++k)
					m_table->setHorizontalHeaderItem(int(k) - 1, new QTableWidgetItem(QString::fromUtf8(cells[k].c_str())));
				continue;
			}
			m_table->insertRow(row);
			m_table->setVerticalHeaderItem(row, rightAligned(cells[0]));
			// Cells beyond the header's columns are dropped; a shorter line leaves its last cells
			// empty.
			for (size_t k = 1; k < cells.size() && int(k) - 1 < m_table->columnCount(); ++k)
				m_table->setItem(row, int(k) - 1, rightAligned(cells[k]));
			++row;
		}
		m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
		m_table->resizeColumnsToContents();
		m_table->resizeRowsToContents();

		auto* layout = new QVBoxLayout;
		layout->addWidget(m_table);
		layout->addWidget(button);
		// Installing the layout makes the dialog the parent of the table and the button, which
		// then are destroyed with it.
		setLayout(layout);
		adjustSize();
	}

	void CsvDialog::copyToClipboard() const
	{
		QGuiApplication::clipboard()->setText(QString::fromUtf8(m_csv.c_str()), QClipboard::Clipboard);
	}

	LabelStatisticsController::LabelStatisticsController(LabelStatisticsAlgorithm* algorithm)
		: DefaultAlgorithmController(algorithm, QString(), true, false)
	{
	}

	void LabelStatisticsController::onCompute()
	{
		DefaultAlgorithmController::onCompute();
		auto* statistics = dynamic_cast<LabelStatisticsAlgorithm*>(algorithm());
		if (!statistics || statistics->status() != Algorithm::Success)
			return;
		CsvDialog dialog(statistics->csv());
		dialog.exec();
	}
}
