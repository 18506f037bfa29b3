// The graph-based segmentation panel, driven through its widgets on the offscreen platform.
#include "graph/GraphBasedSegmentationController.h"

#include "graph/GraphBasedSegmentation.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/lib/MainWindowBase.h"
#include "tests/graph/SegmentationPhantoms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace Quorvane;
using namespace Quorvane::Test;

namespace
{
	QApplication& app()
	{
		static int argc = 1;
		static char name[] = "test";
		static char* argv[] = {name, nullptr};
		static QApplication a(argc, argv);
		return a;
	}

	size_t count(const TypedImage<uint8_t>& labels, uint8_t value)
	{
		return size_t(std::count(labels.pointer(), labels.pointer() + labels.elementCount(), value));
	}

	// A panel on a segmentation of a phantom, placed in a main window as the host does.
	struct Panel
	{
		explicit Panel(Phantom p)
			: ph(std::move(p))
		{
			app();
			seg = std::make_unique<GraphBasedSegmentation>(ph.image.get(), ph.labels.get(), nullptr);
			seg->verbose = false;
			seg->factoryInfo().data = DataList{ph.image.get(), ph.labels.get()};
			panel = std::make_unique<GraphBasedSegmentationController>(seg.get());
			panel->setMainWindow(&window);
			panel->init();
		}

		template <typename W>
		W* get(const char* name)
		{
			W* w = panel->findChild<W*>(name);
			EXPECT_TRUE(w) << name;
			return w;
		}
		void click(const char* button) { QTest::mouseClick(get<QAbstractButton>(button), Qt::LeftButton); }

		Phantom ph;
		MainWindowBase window;
		std::unique_ptr<GraphBasedSegmentation> seg;
		std::unique_ptr<GraphBasedSegmentationController> panel;
	};

	Phantom disk() { return makeBallPhantom(40, 40, 1, Eigen::Vector3d::Ones(), 12.0, 5.0); }
}

TEST(GraphBasedSegmentationController, FreshPanelShowsTheDefaultsAndSelectsTheImage)
{
	Panel p(disk());
	EXPECT_EQ(p.panel->windowTitle(), "Graph Segmentation");
	EXPECT_EQ(p.panel->objectName(), "GraphBasedSegmentationController");
	EXPECT_TRUE(p.panel->property("expandable").toBool());
	auto* solver = p.get<QComboBox>("comboBoxSolver");
	ASSERT_EQ(solver->count(), 8);
	EXPECT_EQ(solver->currentIndex(), 4);
	EXPECT_EQ(solver->currentText(), "[Eigen] BiCGSTAB");
	EXPECT_EQ(solver->itemText(0), "LLT-Float");
	EXPECT_EQ(solver->itemText(7), "[Vienna] BiCGSTAB-GPU (LGPL)");
	EXPECT_EQ(p.get<QDoubleSpinBox>("doubleSpinBoxAdaptiveness")->value(), 100.0);
	EXPECT_EQ(p.get<QSpinBox>("spinBoxIterations")->value(), 200);
	EXPECT_TRUE(p.get<QSpinBox>("spinBoxIterations")->isEnabled());
	EXPECT_TRUE(p.get<QCheckBox>("checkBoxAutoCrop")->isChecked());
	EXPECT_EQ(p.get<QSpinBox>("spinBoxMinLevel")->value(), 1);
	EXPECT_EQ(p.get<QSpinBox>("spinBoxNumLevels")->value(), 1);
	EXPECT_FALSE(p.get<QCheckBox>("checkBoxSuperpixels")->isChecked());
	EXPECT_EQ(p.get<QSpinBox>("spinBoxSuperpixels")->value(), 2000);
	EXPECT_EQ(p.get<QDoubleSpinBox>("doubleSpinBoxSPAdaptiveness")->value(), 2.0);
	for (const char* name : {"spinBoxSuperpixels", "doubleSpinBoxSPAdaptiveness", "labelSpAdaptiveness"})
		EXPECT_FALSE(p.get<QWidget>(name)->isEnabled()) << name;
	EXPECT_EQ(p.get<QDoubleSpinBox>("doubleSpinBoxSmoothness")->value(), 1.0);
	EXPECT_EQ(p.get<QDoubleSpinBox>("doubleSpinBoxExportResolution")->value(), 0.0);
	EXPECT_EQ(p.window.selectedData().items(), std::vector<Data*>{p.ph.image.get()});
}

TEST(GraphBasedSegmentationController, EnablingFollowsSolverAndSuperpixels)
{
	Panel p(disk());
	auto* solver = p.get<QComboBox>("comboBoxSolver");
	solver->setCurrentIndex(0);
	EXPECT_FALSE(p.get<QLabel>("labelIterations")->isEnabled());
	EXPECT_FALSE(p.get<QSpinBox>("spinBoxIterations")->isEnabled());
	solver->setCurrentIndex(2);
	EXPECT_TRUE(p.get<QLabel>("labelIterations")->isEnabled());
	EXPECT_TRUE(p.get<QSpinBox>("spinBoxIterations")->isEnabled());

	p.click("checkBoxSuperpixels");
	for (const char* name : {"spinBoxSuperpixels", "doubleSpinBoxSPAdaptiveness", "labelSpAdaptiveness"})
		EXPECT_TRUE(p.get<QWidget>(name)->isEnabled()) << name;
	p.click("checkBoxSuperpixels");
	for (const char* name : {"spinBoxSuperpixels", "doubleSpinBoxSPAdaptiveness", "labelSpAdaptiveness"})
		EXPECT_FALSE(p.get<QWidget>(name)->isEnabled()) << name;
}

TEST(GraphBasedSegmentationController, ComputeWritesTheFormIntoTheAlgorithmAndSegments)
{
	Panel p(disk());
	p.click("pushButtonCompute");
	GraphBasedSegmentation& seg = *p.seg;
	EXPECT_EQ(seg.solverId, 4);
	EXPECT_EQ(seg.solverIterations, 200);
	EXPECT_EQ(seg.solverTolerance, 1e-8);
	EXPECT_EQ(seg.adaptiveness, 100.0);
	EXPECT_TRUE(seg.autoCrop);
	EXPECT_EQ(seg.numLevels, 1);
	EXPECT_EQ(seg.minLevel, 1);
	EXPECT_FALSE(seg.useSuperpixels);
	int number = 0;
	double adaptiveness = 0.0;
	EXPECT_TRUE(seg.superpixelsConfig->param("Superpixels Number", number));
	EXPECT_TRUE(seg.superpixelsConfig->param("Superpixels Adaptiveness", adaptiveness));
	EXPECT_EQ(number, 2000);
	EXPECT_EQ(adaptiveness, 2.0);
	EXPECT_EQ(seg.status(), Algorithm::Success);
	EXPECT_GT(count(p.ph.labelFrame(), 255), 0u);

	p.click("pushButtonClear");
	EXPECT_EQ(count(p.ph.labelFrame(), 255), 0u);
}

TEST(GraphBasedSegmentationController, ProbabilitiesHandsOutACopySoTheResultStaysUsable)
{
	Panel p(disk());
	p.click("pushButtonProbabilities");
	EXPECT_EQ(p.window.dataModel().size(), 0);

	p.click("pushButtonCompute");
	p.click("pushButtonProbabilities");
	ASSERT_EQ(p.window.dataModel().size(), 1);
	EXPECT_EQ(p.window.dataModel().getAll().get(0)->name(), "Probability");
	EXPECT_NE(p.window.dataModel().getAll().get(0), p.seg->probabilitySet.get());

	// Accepting still works after the hand-over.
	p.click("pushButtonSetLabel");
	EXPECT_EQ(count(p.ph.labelFrame(), 255), 0u);
	EXPECT_GE(dice(p.ph, p.ph.labelFrame(), 1), 0.97);
	EXPECT_EQ(count(p.ph.labelFrame(), 0), 0u);
}

TEST(GraphBasedSegmentationController, ExtractAnnotationNeedsAComputedResult)
{
	{
		Panel p(disk());
		Log::Capture capture(Log::Warning);
		p.click("pushButtonAnnotation");
		EXPECT_TRUE(capture.contains("No segmentation available", Log::Error));
		EXPECT_TRUE(
			capture.contains("Impossible to generate contours - please run the segmentation first", Log::Error));

		capture.clear();
		p.click("pushButtonCompute");
		p.click("pushButtonAnnotation");
		EXPECT_FALSE(capture.contains("Impossible to generate", Log::Error));
		EXPECT_TRUE(capture.contains("The contours cannot be shown", Log::Warning));
	}
	{
		Panel p(makeBallPhantom(16, 16, 12, Eigen::Vector3d::Ones(), 5.0, 2.0));
		Log::Capture capture(Log::Error);
		p.click("pushButtonAnnotation");
		EXPECT_TRUE(capture.contains("Impossible to generate mesh - please run the segmentation first", Log::Error));
	}
}
