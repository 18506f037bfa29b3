// The generic panel, driven through its widgets on the offscreen platform.
#include "tests/support/QtTestApplication.h"
#include "sdk/core/Parameter.h"
#include "sdk/lib/algorithm/Algorithm.h"
#include "sdk/lib/algorithm/DefaultAlgorithmController.h"
#include "sdk/lib/gui/MainWindowBase.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	// Qt widgets need a running application object, so both tests call this before they build one.
	QApplication& app()
	{
		return TestSupport::qtApplication();
	}

	struct PanelAlgorithm : Algorithm
	{
		PanelAlgorithm()
		{
			// Set in the constructor, so the limits are in place when the panel builds its spin
			// box from them.
			iterations.setRange(1, 50);
			mode.setAttribute("values", "Fast, Accurate");
			// Turns an integer parameter into a choice: the panel shows a combo box with the
			// listed values, and the parameter holds the index, 1 for "Accurate".
			mode.paramType = PropertiesDetail::ParamType::Enumeration;
		}
		void compute() override
		{
			++computed;
			setStatus(fail ? Error : Success);
		}
		OwningDataList takeOutput() override
		{
			OwningDataList out;
			// Made anew per call and independent of compute, so an empty data model after a
			// failure means the panel did not hand this on.
			auto set = std::make_unique<SharedImageSet>();
			set->setName("result");
			out.add(std::move(set));
			return out;
		}
		Parameter<bool> verbose{"Verbose", false, this};
		Parameter<int> iterations{"Iterations", 10, this};
		Parameter<double> beta{"Beta", 0.5, this};
		Parameter<std::string> name{"Name", "abc", this};
		Parameter<int> mode{"mode", 0, this};
		int computed = 0;
		bool fail = false;
	};
}

TEST(DefaultAlgorithmController, EditorsFollowParameterTypesAndWriteBack)
{
	app();
	PanelAlgorithm algorithm;
	DefaultAlgorithmController panel(&algorithm, "", true, false);
	panel.init();

	auto* verbose = qobject_cast<QCheckBox*>(panel.editor("Verbose"));
	auto* iterations = qobject_cast<QSpinBox*>(panel.editor("Iterations"));
	auto* beta = qobject_cast<QDoubleSpinBox*>(panel.editor("Beta"));
	auto* name = qobject_cast<QLineEdit*>(panel.editor("Name"));
	auto* mode = qobject_cast<QComboBox*>(panel.editor("mode"));
	// qobject_cast gives null for a widget of another class, so this checks the five editor types
	// at once and guards the uses below.
	ASSERT_TRUE(verbose && iterations && beta && name && mode);
	EXPECT_EQ(iterations->minimum(), 1);
	EXPECT_EQ(iterations->maximum(), 50);
	EXPECT_EQ(iterations->value(), 10);
	ASSERT_EQ(mode->count(), 2);
	EXPECT_EQ(mode->itemText(1), "Accurate");

	verbose->click();
	iterations->setValue(42);
	beta->setValue(0.25);
	mode->setCurrentIndex(1);
	name->setText("xyz");
	// setText does not send this signal, which normally follows Enter or loss of focus, so the
	// test sends it itself.
	emit name->editingFinished();
	EXPECT_TRUE(algorithm.verbose.value);
	EXPECT_EQ(algorithm.iterations.value, 42);
	EXPECT_DOUBLE_EQ(algorithm.beta.value, 0.25);
	EXPECT_EQ(algorithm.mode.value, 1);
	EXPECT_EQ(algorithm.name.value, "xyz");

	// Changes made by the algorithm itself show up after the hook.
	algorithm.iterations.setValue(3);
	panel.onAlgorithmParametersChanged();
	EXPECT_EQ(iterations->value(), 3);
	// The editor showed 42 until the refresh, and that old value must not be written back over the
	// 3.
	EXPECT_EQ(algorithm.iterations.value, 3);
}

TEST(DefaultAlgorithmController, ComputeHandsOutputToTheDataModelOnlyOnSuccess)
{
	app();
	MainWindowBase window;
	auto owned = std::make_unique<PanelAlgorithm>();
	PanelAlgorithm* algorithm = owned.get();
	auto* panel = new DefaultAlgorithmController(algorithm);
	panel->setMainWindow(&window);

	algorithm->fail = true;
	panel->computeButton()->click();
	// Read right after the click without running an event loop, so the computation has to finish
	// within click().
	EXPECT_EQ(algorithm->computed, 1);
	EXPECT_EQ(window.dataModel().size(), 0);
	EXPECT_TRUE(panel->statusLabel()->text().contains("failed"));

	algorithm->fail = false;
	panel->computeButton()->click();
	ASSERT_EQ(window.dataModel().size(), 1);
	EXPECT_EQ(window.dataModel().getAll()[0]->name(), "result");
	// Deleted by hand while the algorithm and the window still exist, since the panel was given
	// plain pointers to both.
	delete panel;
}
