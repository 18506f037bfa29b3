#include "interactive/LabelingController.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/View.h"
#include "sdk/lib/algorithm/FactoryRegistry.h"
#include "sdk/lib/data/DataModel.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/gui/Dialogs.h"
#include "sdk/lib/gui/DoubleAdjusterWidget.h"
#include "sdk/lib/gui/MainWindowBase.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "structures/StructuresViewAlgorithm.h"
#include "structures/StructuresViewAlgorithmController.h"
#include "structures/StructuresViewRenderer.h"
#include "structures/StructuresViewWidget.h"
#include "tests/interactive/PaintTestSupport.h"
#include "tests/support/QtTestApplication.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <random>

using namespace Quorvane;
using Seg::Structure;
using Seg::StructuresViewAlgorithm;
using Seg::StructuresViewAlgorithmController;
using Seg::StructuresViewWidget;

namespace
{
	/// Answers questions and menus from a script and records the information boxes.
	struct StructuresPanelDialogs : Dialogs
	{
		// Read at the moment a question is asked, so a test can switch it between two actions.
		Answer answer = Yes;
		// Index into the entries of the next menu. In the structures menu 0 is edit and 1 is
		// delete; -1 matches no entry.
		int menuChoice = -1;
		// Stays empty until a menu is really requested, which lets a test prove that no menu was
		// opened.
		QStringList menuShown;
		// Grows by one text per box and is not cleared between actions, so its size tells how
		// often the user was informed.
		std::vector<QString> informations;
		void information(QWidget*, const QString&, const QString& text) override { informations.push_back(text); }
		void warning(QWidget*, const QString&, const QString&) override {}
		Answer question(QWidget*, const QString&, const QString&, bool) override { return answer; }
		QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
		QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
		int chooseFromMenu(QWidget*, const QStringList& entries) override
		{
			menuShown = entries;
			return menuChoice;
		}
	};

	class StructuresPanelTest : public Testing::PaintTest
	{
	protected:
		void SetUp() override
		{
			Testing::PaintTest::SetUp();
			TestSupport::qtApplication();
			auto scripted = std::make_unique<StructuresPanelDialogs>();
			// The raw pointer is taken before ownership moves into install, since the unique_ptr
			// is empty afterwards and tests still need to script the answers.
			dialogs = scripted.get();
			Dialogs::install(std::move(scripted));
			window.setDisplay(&display);
		}
		// Runs before the fixture's members are destroyed, so the panel and the window still exist
		// here. The dialogs pointer must not be used from this point on.
		void TearDown() override { Dialogs::install(nullptr); }

		// Adds a one-slice map whose pixels hold 0, 1, 2 and 4 whatever is passed in. The listed
		// values only decide which labels get a configuration, and therefore a row in the table:
		// {4} gives one row although 1 and 2 are painted too.
		SharedImageSet* addLabels(const std::string& name, std::initializer_list<int> values)
		{
			auto set = Testing::makeLabels({24, 24, 1}, Eigen::Vector3d::Ones(), [](int x, int y, int) {
				// Squared distance from pixel (12, 12). Pixel (12, 12) gives 0 and becomes 1, (12,
				// 18) gives 36 and becomes 2, (1, 12) gives 121 and becomes 4 because x is below
				// 3. The disc's leftmost pixel is x = 4, so it never meets the stripe.
				const int r2 = (x - 12) * (x - 12) + (y - 12) * (y - 12);
				return std::uint8_t(r2 <= 16 ? 1 : (r2 <= 64 ? 2 : (x < 3 ? 4 : 0)));
			});
			for (int v : values)
				LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(*set).setLabelConfig(
					v, LabelDataComponent::defaultLabelConfig(v));
			// The data model takes ownership; the returned pointer is borrowed and serves to
			// identify the map in later checks.
			return static_cast<SharedImageSet*>(window.dataModel().add(std::move(set), name));
		}

		// Builds the panel by hand instead of through a factory, which is why the factory info is
		// filled in here. The caller gets a borrowed pointer that is valid until closePanel,
		// another openPanel or the end of the test.
		StructuresViewAlgorithmController* openPanel()
		{
			auto algorithm = std::make_unique<StructuresViewAlgorithm>();
			algorithm->factoryInfo() = Algorithm::FactoryInfo("Seg.StructuresView", "Structures View", {});
			auto* panel = new StructuresViewAlgorithmController(algorithm.get());
			panel->setMainWindow(&window);
			panel->init();
			// The order matters if a panel is already open: this deletes the old panel while its
			// algorithm is still alive, and only the next line releases that algorithm.
			owned.reset(panel);
			algorithmOwner = std::move(algorithm);
			return panel;
		}

		void closePanel()
		{
			// The panel holds a plain pointer to the algorithm, so it has to go first.
			owned.reset();
			algorithmOwner.reset();
		}

		// Declared before the window, which is given its address in SetUp. Members are destroyed
		// in reverse order, so the display is still there when the window goes.
		DisplayWidgetMulti display{1, 3, 1, 64};
		MainWindowBase window;
		StructuresPanelDialogs* dialogs = nullptr;
		// The algorithm outlives its panel.
		std::unique_ptr<StructuresViewAlgorithm> algorithmOwner;
		// Declared after algorithmOwner so that it is destroyed before it, the same order as in
		// closePanel.
		std::unique_ptr<StructuresViewAlgorithmController> owned;
	};

	/// Mesh mode meshes the structures on a worker pool.
	using StructuresPanelConcurrency = StructuresPanelTest;

	QModelIndex structuresPanelCell(StructuresViewWidget& table, int row, int column)
	{
		return table.model()->index(row, column);
	}
}

TEST_F(StructuresPanelTest, PanelShowsTheModelsLabelMapsAndHidesThemFromTheDataList)
{
	SharedImageSet* a = addLabels("liver labels", {1, 2});
	SharedImageSet* b = addLabels("vessel labels", {4});
	StructuresViewAlgorithmController* panel = openPanel();
	StructuresViewWidget& table = *panel->tableWidget();
	// Two rows from the first map and one from the second: rows are counted over all label maps
	// together.
	EXPECT_EQ(table.model()->rowCount(), 3);
	EXPECT_TRUE(window.dataFilterModel().isFilteredOut(a));
	EXPECT_TRUE(window.dataFilterModel().isFilteredOut(b));

	// click() toggles the box and emits its signals like a real click. The first click shows the
	// maps again, the second returns to hiding, which the map added next depends on.
	panel->hideCheckBox()->click();
	EXPECT_FALSE(window.dataFilterModel().isFilteredOut(a));
	panel->hideCheckBox()->click();
	SharedImageSet* later = addLabels("later", {1});
	EXPECT_TRUE(window.dataFilterModel().isFilteredOut(later)) << "label maps added later are hidden too";

	// A picture of the panel for a person to look at.
	panel->resize(420, 480);
	// QPixmap::save does not create missing folders. The path is relative to the working directory
	// of the test run.
	QDir().mkpath("panel-pictures");
	const QPixmap picture = panel->grab();
	EXPECT_FALSE(picture.isNull());
	EXPECT_TRUE(picture.save("panel-pictures/structures-panel.png"));

	// Deletes the panel, so the check below covers what its destruction undoes in the window's
	// filter.
	closePanel();
	EXPECT_FALSE(window.dataFilterModel().isFilteredOut(a)) << "closing the panel shows them again";
}

TEST_F(StructuresPanelTest, TableCellsEditTheStructures)
{
	addLabels("labels", {1, 2, 4});
	StructuresViewAlgorithmController* panel = openPanel();
	StructuresViewWidget& table = *panel->tableWidget();
	// Refers to the structure itself and not to a row, so the checks below see what an edit in the
	// table really changed.
	Structure& first = *panel->view().structures()[0];

	// Visibility: two clicks give back the first state.
	const QModelIndex eye = structuresPanelCell(table, 0, StructuresViewWidget::VisibilityColumn);
	// Emits the view's signal directly, so no table geometry or visible window is needed.
	emit table.clicked(eye);
	EXPECT_FALSE(first.isVisible());
	emit table.clicked(eye);
	EXPECT_TRUE(first.isVisible());

	// Opacity 0.456 shows as 46%, and the slider of its editor starts at 46.
	Eigen::Vector4d colour = first.color();
	colour[3] = 0.456;
	first.setColor(colour);
	const QModelIndex opacity = structuresPanelCell(table, 0, StructuresViewWidget::OpacityColumn);
	EXPECT_EQ(opacity.data(Qt::DisplayRole).toString(), "46%");
	auto editor = table.buildOpacityEditor(opacity);
	QSlider* slider = editor->findChild<QSlider*>();
	ASSERT_TRUE(slider);
	EXPECT_EQ(slider->value(), 46);
	// The editor writes through at once: 20 of 100 arrives as alpha 0.2 without the editor being
	// closed or committed.
	slider->setValue(20);
	EXPECT_NEAR(first.color()[3], 0.2, 1e-6);

	// A chosen colour keeps the alpha.
	ASSERT_TRUE(table.model()->setData(structuresPanelCell(table, 0, StructuresViewWidget::ColorColumn), QColor(255, 0, 0)));
	EXPECT_NEAR(first.color()[0], 1.0, 1e-6);
	EXPECT_NEAR(first.color()[3], 0.2, 1e-6);

	// Names: empty refused, Liver taken without resetting the table.
	const QModelIndex name = structuresPanelCell(table, 0, StructuresViewWidget::NameColumn);
	EXPECT_FALSE(table.model()->setData(name, QString()));
	// Created after the refused edit, so it watches the accepted rename only. A model reset would
	// make views drop their selection and any open editor.
	QSignalSpy resets(table.model(), &QAbstractItemModel::modelReset);
	EXPECT_TRUE(table.model()->setData(name, QString("Liver")));
	EXPECT_EQ(first.name(), "Liver");
	EXPECT_EQ(resets.count(), 0);
}

TEST_F(StructuresPanelTest, RowOrderMoves)
{
	addLabels("labels", {1, 2, 4});
	StructuresViewAlgorithmController* panel = openPanel();
	StructuresViewWidget& table = *panel->tableWidget();
	// Reads the names through the model on each call, so it gives the order the user sees and not
	// the order in the view object.
	auto order = [&table] {
		std::vector<std::string> names;
		for (int row = 0; row < table.model()->rowCount(); ++row)
			names.push_back(table.model()->index(row, StructuresViewWidget::NameColumn).data().toString().toStdString());
		return names;
	};
	const auto initial = order();
	ASSERT_EQ(initial.size(), 3u);
	// With rows a, b, c the first move gives a, c, b. The moved row is now row 1, so that one is
	// selected next and the second move gives c, a, b.
	table.selectRow(2);
	table.moveSelectedLabelUp();
	table.selectRow(1);
	table.moveSelectedLabelUp();
	EXPECT_EQ(order(), (std::vector<std::string>{initial[2], initial[0], initial[1]}));
	table.selectRow(0);
	table.moveSelectedLabelUp();
	table.selectRow(2);
	table.moveSelectedLabelDown();
	EXPECT_EQ(order(), (std::vector<std::string>{initial[2], initial[0], initial[1]})) << "the ends do not move";
	table.resetSorting();
	// Index 0 counts in the view's own order. The new name showing up in row 0 proves that the row
	// order matches the view again after the reset.
	panel->view().structures()[0]->setName("Renamed");
	EXPECT_EQ(order(), (std::vector<std::string>{"Renamed", initial[1], initial[2]}));
}

TEST_F(StructuresPanelTest, ContextMenuDeletesAndMeasures)
{
	SharedImageSet* labels = addLabels("labels", {1, 2, 4});
	StructuresViewAlgorithmController* panel = openPanel();
	StructuresViewWidget& table = *panel->tableWidget();
	table.resize(300, 300);
	table.show();
	table.selectRow(1);
	Structure* ring = table.selectedStructure();
	// Row 1 has to be the ring of value 2, because the pixel counts below are taken for that
	// value.
	ASSERT_TRUE(ring && ring->labelValue() == 2);

	// Three rows do not reach down to y = 290 in a table 300 pixels high, so this position hits no
	// row. Item views receive context menu events through their viewport, hence the receiver
	// below.
	QContextMenuEvent below(QContextMenuEvent::Mouse, QPoint(5, 290));
	QCoreApplication::sendEvent(table.viewport(), &below);
	EXPECT_TRUE(dialogs->menuShown.isEmpty()) << "no menu below the last row";

	// The map is one slice of single bytes, so 24 * 24 bytes cover it. The disc up to squared
	// radius 64 has 197 pixels and the inner one up to 16 has 49, which leaves 148 for the ring.
	const int pixelsOfTwo = int(std::count(static_cast<const std::uint8_t*>(labels->mem()->pointer()),
										   static_cast<const std::uint8_t*>(labels->mem()->pointer()) + 24 * 24, 2));
	ASSERT_GT(pixelsOfTwo, 0);
	auto statistics = table.buildStatsDialog(ring);
	auto* rows = statistics->findChild<QTableWidget*>();
	ASSERT_TRUE(rows);
	// A one-slice map gets two rows only, a pixel count and an area.
	ASSERT_EQ(rows->rowCount(), 2);
	EXPECT_EQ(rows->item(0, 0)->text(), "Pixel Count");
	EXPECT_EQ(rows->item(0, 1)->text(), QString::number(pixelsOfTwo));
	EXPECT_EQ(rows->item(1, 0)->text(), QString::fromUtf8("Surface (mm²)"));

	// Refusing the question must leave all three structures. The selection stays on row 1 for this
	// call.
	dialogs->answer = Dialogs::No;
	table.removeSelected();
	EXPECT_EQ(panel->view().structures().size(), 3u);
	dialogs->answer = Dialogs::Yes;
	dialogs->menuChoice = 1;
	// The centre of a cell in row 1 makes the event hit that row. sendEvent returns after the
	// handler has run, so menu, question and deletion are all done when the checks start.
	const QRect rowRect = table.visualRect(table.model()->index(1, 2));
	QContextMenuEvent onRow(QContextMenuEvent::Mouse, rowRect.center());
	QCoreApplication::sendEvent(table.viewport(), &onRow);
	EXPECT_EQ(dialogs->menuShown, (QStringList{"Edit Structure", "Delete Structure", "Show Statistics"}));
	EXPECT_EQ(panel->view().structures().size(), 2u);
	// Deleting a structure also erases its pixels from the map; dropping the row alone would leave
	// 148 of them.
	EXPECT_EQ(std::count(static_cast<const std::uint8_t*>(labels->mem()->pointer()),
						 static_cast<const std::uint8_t*>(labels->mem()->pointer()) + 24 * 24, 2),
			  0);
}

// The alias gives this test a suite name of its own, so a test filter can select it apart from the
// others.
TEST_F(StructuresPanelConcurrency, SettingsRoundTripSilently)
{
	SharedImageSet* labels = addLabels("labels", {1});
	SharedImageSet* image = static_cast<SharedImageSet*>(window.dataModel().add(
		Testing::makeSet<std::uint8_t>({24, 24, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return 5; }, Data::CT), "image"));
	StructuresViewAlgorithmController* panel = openPanel();
	// Both spies exist before configure runs. The widgets must take over the stored values without
	// emitting, or loading settings would look like user input.
	QSignalSpy opacitySignals(panel->opacityAdjuster(), &DoubleAdjusterWidget::valueChanged);
	QSignalSpy meshSignals(panel->meshCheckBox(), &QCheckBox::stateChanged);

	Properties stored;
	stored.setParam("labelRendererOpacity", 0.3);
	stored.setParam("usesMeshBasedVisualization", true);
	// The key is the name of the label map and the value the name of its reference image, so both
	// must be in the data model under these names before configure.
	stored.addSubProperties("ReferenceImageMapping")->setParam("labels", std::string("image"));
	panel->configure(&stored);
	EXPECT_DOUBLE_EQ(panel->renderer()->labelRendererOpacity(), 0.3);
	EXPECT_TRUE(panel->renderer()->usesMeshBasedVisualization());
	EXPECT_DOUBLE_EQ(panel->opacityAdjuster()->value(), 0.3);
	EXPECT_TRUE(panel->meshCheckBox()->isChecked());
	EXPECT_EQ(opacitySignals.count(), 0);
	EXPECT_EQ(meshSignals.count(), 0);
	// The stored name has been resolved to the very image object in the model.
	EXPECT_EQ(algorithmOwner->referenceImageOf(*panel->view().structures()[0]), image);

	Properties written;
	// Writes into an empty Properties object, so each value read back below comes from the panel
	// and not from the input.
	panel->configuration(&written);
	double opacity = 0;
	EXPECT_TRUE(written.param("labelRendererOpacity", opacity));
	EXPECT_DOUBLE_EQ(opacity, 0.3);
	std::string reference;
	ASSERT_TRUE(written.subProperties("ReferenceImageMapping"));
	EXPECT_TRUE(written.subProperties("ReferenceImageMapping")->param("labels", reference));
	EXPECT_EQ(reference, "image");
	(void)labels;
}

TEST_F(StructuresPanelTest, SegmentationToolOpensOnTheSelection)
{
	// The registry is shared by the whole process, so what is added here is cleared again at the
	// end of the test.
	FactoryRegistry::get().addAlgorithmFactory(std::make_unique<SegAlgorithmFactory>());
	FactoryRegistry::get().addControllerFactory(std::make_unique<SegAlgorithmControllerFactory>());
	addLabels("labels", {1, 2, 4});
	SharedImageSet* image = static_cast<SharedImageSet*>(window.dataModel().add(
		Testing::makeSet<std::uint8_t>({24, 24, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return 5; }, Data::CT), "image"));
	StructuresViewAlgorithmController* panel = openPanel();

	// Nothing is selected yet, so the click must end in a message instead of opening a tool.
	panel->createButton()->click();
	ASSERT_EQ(dialogs->informations.size(), 1u);
	EXPECT_EQ(dialogs->informations[0], "No data selected. Please select a data-set before creating a new structure.");

	window.selectData(DataList{image});
	// Has to exist before the click, since it is asked for messages logged during it.
	Log::Capture capture;
	panel->createButton()->click();
	EXPECT_FALSE(capture.contains("Could not create new labeling algo instance!")) << "the labeling tool opened on the image";
	auto* labeling = dynamic_cast<LabelingController*>(window.findController("Labeling"));
	ASSERT_TRUE(labeling);
	// The label a new tool starts with. It is compared with 4 at the end, to show that 4 came from
	// the structure and is no default.
	const int untouched = labeling->currentLabel();

	// "Edit Structure" on the structure of value 4 opens the tool on it with that label.
	window.closeController(labeling, true);
	Structure* four = nullptr;
	for (Structure* s : panel->view().structures())
		if (s->labelValue() == 4)
			four = s;
	ASSERT_TRUE(four);
	emit panel->tableWidget()->editStructureSignal(four);
	labeling = dynamic_cast<LabelingController*>(window.findController("Labeling"));
	ASSERT_TRUE(labeling);
	EXPECT_EQ(labeling->currentLabel(), 4);
	EXPECT_NE(untouched, 4);
	FactoryRegistry::get().clear();
}

namespace
{
	using StructuresLabelBytes = std::vector<std::uint8_t>;

	// Takes a snapshot for comparing before and after a stroke. It requires one byte per element,
	// since elementCount is used as the length in bytes.
	StructuresLabelBytes structuresLabelBytes(const SharedImageSet& set)
	{
		const auto* p = static_cast<const std::uint8_t*>(set.mem()->pointer());
		return StructuresLabelBytes(p, p + set.mem()->elementCount());
	}

	// One open Labeling panel as the model sees it: the label it paints and the map it paints into
	// (null for one opened by "Create New Label Map", which paints into a map of its own).
	struct StructuresToolModel
	{
		// Borrowed: the window closes the panel, and the entry has to be removed in the same step.
		LabelingController* panel;
		int label;
		const SharedImageSet* paints;
	};
}

TEST_F(StructuresPanelTest, EveryLabelingPanelOpenedOnAStructurePaintsThatStructure)
{
	// Random sequences of "Edit Structure" (through the table's context menu), "Create New Label
	// Map", closing Labeling panels, changing their label and painting a stroke with one of them,
	// with several Labeling panels open at once. After every step each panel must paint the label
	// the model gives it, and a stroke must write only that label into the map it belongs to.
	FactoryRegistry::get().addAlgorithmFactory(std::make_unique<SegAlgorithmFactory>());
	FactoryRegistry::get().addControllerFactory(std::make_unique<SegAlgorithmControllerFactory>());
	SharedImageSet* labels = addLabels("labels", {1, 2, 4});
	SharedImageSet* image = static_cast<SharedImageSet*>(window.dataModel().add(
		Testing::makeSet<std::uint8_t>({24, 24, 1}, Eigen::Vector3d::Ones(), [](int, int, int) { return 5; }, Data::CT), "image"));
	display.setVisibleData(DataList{image});
	StructuresViewAlgorithmController* panel = openPanel();
	StructuresViewWidget& table = *panel->tableWidget();
	table.resize(300, 300);
	table.show();

	// Turns a pixel of the image into a position in the first 2D view, going through world
	// coordinates. The projected depth is dropped, since mouse events need x and y only.
	auto windowAt = [&](int x, int y) {
		const Eigen::Vector3d world = image->get()->pixelToWorld({double(x), double(y), 0.0});
		return Eigen::Vector2d(display.view2D(0)->view()->state().project(world).head<2>());
	};
	// The order carries meaning: everything from Close on needs an open panel, and ActionCount is
	// the bound for drawing a random action.
	enum Action
	{
		EditStructure,
		CreateNew,
		Close,
		ChangeLabel,
		Paint,
		ActionCount
	};
	// Indexed by Action, so both lists must keep the same order.
	const char* const actionNames[] = {"Edit Structure", "Create New", "close", "change label", "paint"};
	// The fixed seed repeats the same sequence on each run with the same standard library, so a
	// failing trail can be replayed.
	std::mt19937 random(5103);
	// Both ends are included, hence the "- 1" wherever a count is the upper limit.
	auto uniform = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
	constexpr int sequences = 6, steps = 12;
	for (int s = 0; s < sequences; ++s)
	{
		// Each sequence starts without controllers, to match the empty model. The structures panel
		// is not in this list, as the fixture built it itself.
		for (AlgorithmController* open : window.controllers())
			window.closeController(open, true);
		std::vector<StructuresToolModel> tools;
		// Collects the actions of the current sequence for the failure messages.
		std::string trail;
		for (int step = 0; step < steps; ++step)
		{
			Action action = Action(uniform(0, ActionCount - 1));
			if (tools.empty() && action >= Close)
				action = EditStructure;
			trail += std::string(" ") + actionNames[action];
			window.selectData(DataList{image});
			switch (action)
			{
			case EditStructure:
			{
				// Rows 0 to 2 exist throughout: the map starts with three structures and no action
				// deletes one.
				const int row = uniform(0, 2);
				table.selectRow(row);
				Structure* structure = table.selectedStructure();
				ASSERT_TRUE(structure);
				dialogs->menuChoice = 0;
				QContextMenuEvent onRow(QContextMenuEvent::Mouse, table.visualRect(table.model()->index(row, 2)).center());
				QCoreApplication::sendEvent(table.viewport(), &onRow);
				trail += " " + std::to_string(structure->labelValue());
				const std::vector<AlgorithmController*> open = window.controllers();
				// The window must hold exactly one more controller than the model, so reusing an
				// already open panel for the structure would fail here. The new one is expected at
				// the back.
				ASSERT_EQ(open.size(), tools.size() + 1) << trail;
				auto* opened = dynamic_cast<LabelingController*>(open.back());
				ASSERT_TRUE(opened) << trail;
				tools.push_back({opened, structure->labelValue(), structure->labelMap()});
				break;
			}
			case CreateNew:
			{
				panel->createButton()->click();
				const std::vector<AlgorithmController*> open = window.controllers();
				ASSERT_EQ(open.size(), tools.size() + 1) << trail;
				auto* opened = dynamic_cast<LabelingController*>(open.back());
				ASSERT_TRUE(opened) << trail;
				// A fresh panel paints its spin box's first value.
				tools.push_back({opened, 1, nullptr});
				break;
			}
			case Close:
			{
				const size_t k = size_t(uniform(0, int(tools.size()) - 1));
				window.closeController(tools[k].panel, true);
				// The panel pointer is dead after closing, so its entry goes before the checks at
				// the end of the step walk the list.
				tools.erase(tools.begin() + std::ptrdiff_t(k));
				break;
			}
			case ChangeLabel:
			{
				StructuresToolModel& tool = tools[size_t(uniform(0, int(tools.size()) - 1))];
				// The range includes 3, 5 and 6, for which the map has no configured structure at
				// the start.
				tool.label = uniform(1, 6);
				tool.panel->findChild<QSpinBox*>("spinBoxLabel")->setValue(tool.label);
				break;
			}
			case Paint:
			{
				// Only the chosen panel paints: the others are stopped, so their cursors leave the view.
				const StructuresToolModel& tool = tools[size_t(uniform(0, int(tools.size()) - 1))];
				for (const StructuresToolModel& other : tools)
					other.panel->findChild<QPushButton*>("pushButtonStop")->click();
				tool.panel->findChild<QPushButton*>("pushButtonStart")->click();
				// Asked from the panel itself, because the model does not know the map of a panel
				// opened by "Create New".
				const SharedImageSet& target = *tool.panel->labelSet();
				ASSERT_TRUE(!tool.paints || &target == tool.paints) << trail;
				// Kept separately from the target's bytes, to notice a stroke that leaks into the
				// shared map when the panel paints elsewhere.
				const StructuresLabelBytes mapBefore = structuresLabelBytes(*labels);
				const StructuresLabelBytes before = structuresLabelBytes(target);
				// x1 is never less than x0, so a stroke runs to the right or stays on one pixel.
				// All values keep two pixels away from the border of the 24 pixel slice.
				const int y = uniform(2, 21), x0 = uniform(2, 10), x1 = uniform(x0, 21);
				GUI::View& view = *display.view2D(0);
				view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Press, windowAt(x0, y), GUI::LeftButton, GUI::LeftButton));
				view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Move, windowAt(x1, y), GUI::NoButton, GUI::LeftButton));
				view.handleInputEvent(GUI::MouseEvent(GUI::MouseEvent::Release, windowAt(x1, y), GUI::LeftButton, GUI::NoButton));
				const StructuresLabelBytes after = structuresLabelBytes(target);
				trail += " with " + std::to_string(tool.label) + " row " + std::to_string(y);
				// Rows lie one after another, so x0 = 3 in row 5 is element 5 * 24 + 3 = 123. The
				// pressed pixel must be painted in any case, which rules out a stroke that did
				// nothing.
				EXPECT_EQ(after[size_t(y * 24 + x0)], tool.label) << trail;
				for (size_t k = 0; k < after.size(); ++k)
				{
					if (after[k] != before[k])
					{
						ASSERT_EQ(after[k], tool.label) << trail << ": voxel " << k;
					}
				}
				if (&target != labels)
				{
					ASSERT_EQ(structuresLabelBytes(*labels), mapBefore) << trail << ": another panel's map changed";
				}
				break;
			}
			default: break;
			}
			ASSERT_EQ(window.controllers().size(), tools.size()) << trail;
			// Checks all panels and not just the one acted on, so a label change that spreads to
			// another panel is caught in the same step.
			for (const StructuresToolModel& tool : tools)
			{
				ASSERT_EQ(tool.panel->currentLabel(), tool.label) << trail;
			}
		}
	}
	for (AlgorithmController* open : window.controllers())
		window.closeController(open, true);
	FactoryRegistry::get().clear();
}
