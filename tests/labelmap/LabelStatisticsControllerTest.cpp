/*
 * Checks the label statistics panel through its widgets, from compute button to modal table to
 * clipboard, and the CSV parsing of the dialog on its own. The first test hands values out of the
 * open dialog through captured locals, so its expectations on them run after the click has
 * returned.
 */
#include "tests/support/QtTestApplication.h"
#include "labelmap/LabelStatisticsAlgorithm.h"
#include "labelmap/LabelStatisticsController.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "sdk/lib/image/TypedImage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

using namespace Quorvane;

TEST(LabelStatisticsController, ComputeShowsTheTableAndCopiesTheCsv)
{
	TestSupport::qtApplication();
	auto values = std::make_shared<TypedImage<float>>(Eigen::Vector3i(2, 2, 2));
	for (int i = 0; i < 8; ++i)
		values->pointer()[i] = float(i);
	SharedImageSet image{std::shared_ptr<MemImage>(values)};
	image.setName("image");
	// Voxel 0 has label 1 and the other seven label 3. Label 2 does not occur and gets no row, so
	// row 2 of the table is label 3.
	auto labelImage = std::make_shared<TypedImage<uint8_t>>(Eigen::Vector3i(2, 2, 2));
	labelImage->fill(3);
	labelImage->pointer()[0] = 1;
	SharedImageSet labels{std::shared_ptr<MemImage>(labelImage)};
	labels.setModality(Data::LABEL);
	labels.setName("labels");

	LabelStatisticsAlgorithm algorithm(&image, {nullptr, &labels});
	LabelStatisticsController panel(&algorithm);
	panel.init();

	// An impossible count, so the check below fails if the callback never ran.
	int columns = -1;
	QStringList horizontal, vertical;
	QString cell;
	// Must be queued before the click: the dialog is modal, so this runs from its event loop and
	// has to close it for the click to return.
	QTimer::singleShot(0, [&] {
		auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
		ASSERT_TRUE(dialog);
		EXPECT_EQ(dialog->windowTitle(), "Label Statistics");
		auto* table = dialog->findChild<QTableWidget*>();
		ASSERT_TRUE(table);
		columns = table->columnCount();
		for (int c = 0; c < table->columnCount(); ++c)
			horizontal << table->horizontalHeaderItem(c)->text();
		for (int r = 0; r < table->rowCount(); ++r)
			vertical << table->verticalHeaderItem(r)->text();
		cell = table->item(2, 0)->text();
		dialog->findChild<QPushButton*>()->click();
		dialog->accept();
	});
	panel.computeButton()->click();

	ASSERT_EQ(algorithm.status(), 0);
	EXPECT_EQ(columns, 7);
	EXPECT_EQ(horizontal, QStringList({"Label", "Minimum", "Maximum", "Mean", "SD", QString::fromUtf8("Volume (mm\xc2\xb3)"), "#Pixels"}));
	EXPECT_EQ(vertical, QStringList({"image", "labels", "labels"}));
	EXPECT_EQ(cell, "3");
	EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), algorithm.csv());
}

TEST(LabelStatisticsController, EmptyCsvGivesAnEmptyTable)
{
	TestSupport::qtApplication();
	CsvDialog dialog("");
	EXPECT_EQ(dialog.table()->columnCount(), 0);
	EXPECT_EQ(dialog.table()->rowCount(), 0);
	// The separator inside quotes does not split the field, and neither the header line nor the
	// final newline counts as a row.
	CsvDialog quoted(";Label\n\"a;b\";1\n");
	ASSERT_EQ(quoted.table()->rowCount(), 1);
	EXPECT_EQ(quoted.table()->verticalHeaderItem(0)->text(), "a;b");
}
