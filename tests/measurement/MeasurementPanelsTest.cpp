// The measurement panels driven through their widgets on the offscreen platform. Each panel
// test also saves a picture of the panel under the build folder (panel-pictures/).
#include "tests/support/PanelChild.h"
#include "tests/support/ScratchPath.h"
#include "tests/support/QtTestApplication.h"

#include "measurement/FiducialExtractionController.h"
#include "measurement/FiducialFile.h"
#include "measurement/FitShapeAlgorithm.h"
#include "measurement/FitShapeController.h"
#include "measurement/GlEllipseSection.h"
#include "measurement/LineToIsosurfaceIntersectionAlgorithm.h"
#include "measurement/LineToIsosurfaceIntersectionController.h"
#include "measurement/MeasuringController.h"
#include "sdk/core/Log.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlArrow.h"
#include "sdk/gl/GlBall.h"
#include "sdk/gl/GlCircle.h"
#include "sdk/gl/GlLine.h"
#include "sdk/gl/GlMainWindow.h"
#include "sdk/gl/GlPoint.h"
#include "sdk/gl/GlSpline.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"
#include "sdk/lib/gui/Dialogs.h"
#include "sdk/lib/processing/Measuring.h"
#include "tests/measurement/FiducialPhantom.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace Quorvane;
using namespace Quorvane::Testing;

namespace
{
	// Dialogs that answer from a script and record what they were shown.
	struct ScriptedDialogs : Dialogs
	{
		// Open and save questions both answer with this one path, so a test sets it before each
		// click that asks for a file.
		QString fileName;
		QString textAnswer = "Fiducial";
		// Handed out through `accepted`; false plays a user who dismisses the prompt although
		// `textAnswer` is still returned.
		bool textAccepted = true;
		// Body texts in the order shown, titles dropped. They grow over a whole test, so checks
		// compare sizes with an earlier count or look at back().
		std::vector<QString> informations, warnings;

		void information(QWidget*, const QString&, const QString& text) override { informations.push_back(text); }
		void warning(QWidget*, const QString&, const QString& text) override { warnings.push_back(text); }
		Answer question(QWidget*, const QString&, const QString&, bool) override { return Yes; }
		QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return fileName; }
		QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return fileName; }
		// -1 is no valid index into the offered list, whatever its length.
		int chooseFromMenu(QWidget*, const QStringList&) override { return -1; }
		QString text(QWidget*, const QString&, const QString&, const QString&, bool& accepted) override
		{
			accepted = textAccepted;
			return textAnswer;
		}
	};

	// Moving the unique_ptr hands over ownership but leaves the object where it is, so the
	// reference taken before the move still reaches the installed dialogs. The test uses it to
	// script answers and read the records.
	ScriptedDialogs& installDialogs()
	{
		auto dialogs = std::make_unique<ScriptedDialogs>();
		ScriptedDialogs& ref = *dialogs;
		Dialogs::install(std::move(dialogs));
		return ref;
	}

	// The panel is not shown here, so it is first given a size: its hint, raised to at least 280 x
	// 200 in each direction on its own (a hint of 200 x 300 becomes 280 x 300). The folder is
	// relative to the working directory, and mkpath accepts one that already exists.
	void savePicture(QWidget& panel, const QString& name)
	{
		QDir().mkpath("panel-pictures");
		panel.resize(panel.sizeHint().expandedTo(QSize(280, 200)));
		const QPixmap picture = panel.grab();
		EXPECT_FALSE(picture.isNull());
		EXPECT_TRUE(picture.save("panel-pictures/" + name + ".png")) << name.toStdString();
	}

	// Three markers of radius 3.5 at clearly different heights, z = -5.02, 4.37 and 6.11, so
	// sorting by height has one possible result. The order here is deliberately not that of the
	// heights from top to bottom; the local extraction test aims at entry 1.
	std::vector<Marker> panelMarkers()
	{
		return {{{-7.13, -6.27, -5.02}, 3.5}, {{8.41, -5.66, 4.37}, 3.5}, {{-6.58, 8.03, 6.11}, 3.5}};
	}

	// A panel wired to its algorithm, a host window and a phantom image. The raw pointers run from
	// later members to earlier ones, so the declaration order matters: members are destroyed in
	// reverse, the panel first and the image it works on last.
	struct FiducialPanel
	{
		FiducialPanel()
			: phantom(makeFiducialPhantom(Eigen::Vector3i(70, 64, 40), Eigen::Vector3d(0.5, 0.6, 0.8), panelMarkers(), 20.0))
		{
			// Widgets need a running QApplication, and the window's views need a current GL
			// context, so both come before anything that is built below. This is also why these
			// members are created in the body and not in the initialiser list.
			TestSupport::qtApplication();
			EXPECT_TRUE(GL::Context::makeCurrent());
			window = std::make_unique<GlMainWindow>(1, 1, 1, 64);
			algorithm = std::make_unique<FiducialExtractionAlgorithm>(phantom.image, FiducialExtractionAlgorithm::ThreeDimensional);
			// The image set named here is the one that the exported labels are later expected to
			// be attached to.
			algorithm->factoryInfo().data = DataList{phantom.set.get()};
			panel = std::make_unique<FiducialExtractionController>(algorithm.get());
			panel->setMainWindow(window.get());
			panel->init();
			// Twice the markers' radius of 3.5. Half of this value is also the radius expected for
			// circles whose source gives none.
			panel->findChild<QDoubleSpinBox*>("doubleSpinBoxDiameter")->setValue(7.0);
		}
		// Looks a child up by object name and widget type, so a widget renamed in the panel's form
		// has to be renamed in these tests too.
		template <typename W>
		W* get(const char* name)
		{
			return TestSupport::panelChild<W>(*panel, name);
		}
		// The slot runs inside click(), so a computation started this way, with any event loop it
		// runs while waiting, is over when the call returns. A disabled button ignores click().
		void click(const char* name) { get<QAbstractButton>(name)->click(); }
		QListWidget* list() { return get<QListWidget>("listWidgetFiducials"); }
		// Entry texts from top to bottom of the list, which need not be the order of the ids.
		std::vector<QString> texts()
		{
			std::vector<QString> t;
			for (int i = 0; i < list()->count(); ++i)
				t.push_back(list()->item(i)->text());
			return t;
		}

		FiducialPhantom phantom;
		std::unique_ptr<GlMainWindow> window;
		std::unique_ptr<FiducialExtractionAlgorithm> algorithm;
		std::unique_ptr<FiducialExtractionController> panel;
	};
}

TEST(FiducialExtractionControllerConcurrency, GlobalExtractionListsEachMarkerOnceSortedByHeight)
{
	FiducialPanel p;
	installDialogs();
	EXPECT_EQ(p.get<QComboBox>("comboBoxMode")->currentText(), "3D");
	p.click("pushButtonCompute");
	EXPECT_FALSE(p.panel->isRunning());
	ASSERT_EQ(p.list()->count(), 3);
	EXPECT_EQ(p.texts(), (std::vector<QString>{"Fiducial #1", "Fiducial #2", "Fiducial #3"}));
	const std::vector<int> ids = p.panel->listedIds();
	// Starts above any height in the phantom, so the first entry passes; after that each centre
	// must lie strictly lower than the one before. The expected run is about 6.11, 4.37, -5.02.
	double previousZ = 1e9;
	for (int id : ids)
	{
		const Eigen::Vector3d c = p.panel->centers().at(id);
		EXPECT_LT(c.z(), previousZ);
		previousZ = c.z();
		auto* circle = dynamic_cast<GlCircle*>(p.panel->circle(id)->glObject());
		ASSERT_TRUE(circle);
		// Exact comparison works because 7.0 / 2 has an exact binary value.
		EXPECT_EQ(circle->radius(), 3.5);
		// Green while unselected; the same circle is expected in magenta once its entry is
		// selected below.
		EXPECT_EQ(circle->color(), Eigen::Vector4d(0, 1, 0, 1));
	}
	EXPECT_EQ(p.panel->pointCloud().size(), 3);
	savePicture(*p.panel, "FiducialExtraction");

	// Selection colours, delete with renumbering, and the point cloud rebuilt in id order.
	p.list()->item(1)->setSelected(true);
	EXPECT_EQ(dynamic_cast<GlCircle*>(p.panel->circle(ids[1])->glObject())->color(), Eigen::Vector4d(1, 0, 1, 1));
	// The key goes to the list itself, not to the panel. With the middle of three entries gone,
	// the last one must turn from #3 into #2.
	QTest::keyClick(p.list(), Qt::Key_Delete);
	EXPECT_EQ(p.texts(), (std::vector<QString>{"Fiducial #1", "Fiducial #2"}));
	EXPECT_EQ(p.panel->circle(ids[1]), nullptr);
	ASSERT_EQ(p.panel->pointCloud().size(), 2);
	// The list runs by height but the cloud by id, so its first point belongs to the smaller of
	// the two remaining ids, whichever entry that is.
	EXPECT_EQ(p.panel->pointCloud().points()[0], p.panel->centers().at(std::min(ids[0], ids[2])));

	// Moving keeps the texts; sorting renumbers.
	p.list()->clearSelection();
	p.list()->item(1)->setSelected(true);
	// Just the second entry is selected, so it trades places with the first. Both keep their
	// texts, which is why #2 then stands above #1 until sorting numbers the entries anew.
	p.click("pushButtonMoveFiducialsUp");
	EXPECT_EQ(p.panel->listedIds(), (std::vector<int>{ids[2], ids[0]}));
	EXPECT_EQ(p.texts(), (std::vector<QString>{"Fiducial #2", "Fiducial #1"}));
	p.click("pushButtonSortFiducials");
	EXPECT_EQ(p.panel->listedIds(), (std::vector<int>{ids[0], ids[2]}));
	EXPECT_EQ(p.texts(), (std::vector<QString>{"Fiducial #1", "Fiducial #2"}));
}

TEST(FiducialExtractionController, ExportAndImportFiles)
{
	FiducialPanel p;
	ScriptedDialogs& dialogs = installDialogs();
	p.click("pushButtonCompute");
	ASSERT_EQ(p.list()->count(), 3);
	const auto path = TestSupport::scratchPath("measurement-panels", "export.txt");
	dialogs.fileName = QString::fromStdString(path.string());
	p.click("pushButtonExportFiducialsToFile");
	// Built with the same formatter as the export, from the panel's own centres. The check
	// therefore pins which fiducials are written and in what order, not the number format.
	std::string expected;
	for (int id : p.panel->listedIds())
		expected += FiducialFile::formatLine(p.panel->centers().at(id));
	std::ifstream written(path);
	EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), expected);

	// Only the selection when there is one.
	p.list()->item(2)->setSelected(true);
	// The path is the one already written, so finding a single line also shows that the three
	// earlier lines were replaced and not added to.
	p.click("pushButtonExportFiducialsToFile");
	std::ifstream selected(path);
	EXPECT_EQ(std::string(std::istreambuf_iterator<char>(selected), {}),
			  FiducialFile::formatLine(p.panel->centers().at(p.panel->listedIds()[2])));

	// A failed export is said so.
	dialogs.fileName = QString::fromStdString((TestSupport::scratchPath("measurement-panels", "missing") / "sub" / "x.txt").string());
	// Nothing here creates the folder `sub`, so the file cannot be opened for writing, and the
	// panel must report that through a warning.
	p.click("pushButtonExportFiducialsToFile");
	EXPECT_EQ(dialogs.warnings.size(), 1u);

	// Import appends; a malformed file imports nothing and says why.
	const auto good = TestSupport::scratchPath("measurement-panels", "import.txt");
	// The temporary stream closes at the end of this statement, so the text is on disk before the
	// import reads it. The comment and the blank line yield nothing; the two other lines bring the
	// list from 3 to 5.
	std::ofstream(good) << "# markers\n\n1 2 3\n4 5 6 2.5\n";
	dialogs.fileName = QString::fromStdString(good.string());
	p.click("pushButtonImportFiducialsFromFile");
	ASSERT_EQ(p.list()->count(), 5);
	EXPECT_EQ(p.texts().back(), "Fiducial #5");
	const int last = p.panel->listedIds().back();
	EXPECT_EQ(p.panel->centers().at(last), Eigen::Vector3d(4, 5, 6));
	EXPECT_EQ(dynamic_cast<GlCircle*>(p.panel->circle(last)->glObject())->radius(), 2.5);
	// The line `1 2 3` has no radius, so its circle gets half the panel's diameter, 7.0 / 2 = 3.5.
	// Going back by `last - 1` relies on ids rising by one within an import.
	EXPECT_EQ(dynamic_cast<GlCircle*>(p.panel->circle(last - 1)->glObject())->radius(), 3.5);
	const auto bad = TestSupport::scratchPath("measurement-panels", "bad.txt");
	// The first line is well formed and the second has a negative radius. A count that stays at 5
	// thus shows that the valid line was held back as well.
	std::ofstream(bad) << "7 8 9\n1 2 3 -1\n";
	dialogs.fileName = QString::fromStdString(bad.string());
	p.click("pushButtonImportFiducialsFromFile");
	EXPECT_EQ(p.list()->count(), 5);
	// One warning from the failed export above and one from this import.
	ASSERT_EQ(dialogs.warnings.size(), 2u);
	EXPECT_TRUE(dialogs.warnings.back().contains("Line 2"));

	// Export as labels: named point annotations in the host's model.
	p.list()->clearSelection();
	// With the selection cleared, all five entries are exported. The label names carry no number
	// sign, unlike the texts in the list.
	p.click("pushButtonExportFiducialsAsLabels");
	const auto annotations = p.window->annotations().getAll();
	ASSERT_EQ(annotations.size(), 5u);
	EXPECT_EQ(annotations[0]->glObject()->name(), "Fiducial 1");
	EXPECT_EQ(p.window->annotations().data(annotations[0]), p.phantom.set.get());

	// Clearing keeps counting ids but restarts the numbers.
	const int nextBefore = p.panel->listedIds().back();
	p.click("pushButtonClearFiducials");
	EXPECT_EQ(p.list()->count(), 0);
	EXPECT_EQ(p.panel->pointCloud().size(), 0);
	p.click("pushButtonImportFiducialsFromFile"); // the bad file again: nothing
	dialogs.fileName = QString::fromStdString(good.string());
	p.click("pushButtonImportFiducialsFromFile");
	EXPECT_EQ(p.texts(), (std::vector<QString>{"Fiducial #1", "Fiducial #2"}));
	// Ids are not handed out again after a clear, so an id kept from before cannot come to mean a
	// new fiducial, even though the shown numbers start from 1 again.
	EXPECT_GT(p.panel->listedIds().front(), nextBefore);
}

// A file of many fiducials goes in as one batch: the list, the centre table, the circles in every
// view, the point cloud and an export of the list all agree with the file, after the fiducials
// already listed. A file of one fiducial more than a file may hold is refused whole, saying so;
// clearing leaves only the point-cloud overlay in the views.
TEST(FiducialExtractionController, ManyFiducialsAreImportedAsOneBatchUpToTheBound)
{
	FiducialPanel p;
	ScriptedDialogs& dialogs = installDialogs();
	// One fiducial is listed before each import, so every round also checks that existing entries
	// stay in front and that the file's entries follow them.
	p.panel->addFiducial({Eigen::Vector3d(-1.5, 2, 3), 4.0});
	struct Case
	{
		// A handful, a file long enough to hold several of the filler blocks below, exactly the
		// bound, and one past it.
		size_t count;
		bool accepted;
	} cases[] = {{3, true}, {2500, true}, {FiducialFile::MaxFiducials, true}, {FiducialFile::MaxFiducials + 1, false}};
	for (const Case& c : cases)
	{
		const std::string what = std::to_string(c.count) + " fiducials";
		// Centres that the written format keeps exactly; every other line gives a radius; comments,
		// blank and unreadable lines in between do not count.
		std::vector<Eigen::Vector3d> centres;
		std::vector<double> radii;
		std::ostringstream text;
		for (size_t i = 0; i < c.count; ++i)
		{
			// Whole numbers, halves and quarters are exact in binary and short in decimal: i = 3
			// gives (-47, 1.5, -0.75) and i = 2499 gives (25, 10, -624.75). As z falls with every
			// step, no two centres are equal, and a swapped or lost line shows up.
			centres.emplace_back(double(i % 101) - 50.0, 0.5 * double(i % 37), -double(i) / 4.0);
			// Odd lines write their radius, such as 1 + 3 = 4 for i = 3. Even lines leave it out,
			// and the import must then fall back on half the algorithm's diameter.
			radii.push_back(i % 2 ? 1.0 + double(i % 5) : p.algorithm->diameter / 2.0);
			// Before fiducials 0, 500, 1000 and so on comes a comment, a blank line and `1 2`,
			// which has too few numbers for a centre. If such lines counted, the file at exactly
			// the bound would be refused.
			if (i % 500 == 0)
				text << "# block " << i << "\n\n1 2\n";
			text << centres.back().x() << ' ' << centres.back().y() << ' ' << centres.back().z();
			if (i % 2)
				text << ' ' << radii.back();
			text << '\n';
		}
		const auto path = TestSupport::scratchPath("measurement-panels", "batch.txt");
		std::ofstream(path) << text.str();
		dialogs.fileName = QString::fromStdString(path.string());
		// Taken before the click, so that a refused file can be shown to have changed neither list
		// nor cloud, and an accepted one to have added to them.
		const std::vector<int> idsBefore = p.panel->listedIds();
		const std::vector<Eigen::Vector3d> cloudBefore = p.panel->pointCloud().points();
		const size_t warningsBefore = dialogs.warnings.size();
		p.click("pushButtonImportFiducialsFromFile");
		if (!c.accepted)
		{
			EXPECT_EQ(p.panel->listedIds(), idsBefore) << what;
			EXPECT_EQ(p.panel->pointCloud().points(), cloudBefore) << what;
			ASSERT_EQ(dialogs.warnings.size(), warningsBefore + 1) << what;
			EXPECT_TRUE(dialogs.warnings.back().contains(QString("more than %1 fiducials").arg(FiducialFile::MaxFiducials)))
				<< dialogs.warnings.back().toStdString();
			EXPECT_TRUE(dialogs.warnings.back().contains("nothing was imported")) << what;
			continue;
		}
		EXPECT_EQ(dialogs.warnings.size(), warningsBefore) << what;
		const std::vector<int> ids = p.panel->listedIds();
		ASSERT_EQ(ids.size(), idsBefore.size() + c.count) << what;
		ASSERT_EQ(p.panel->centers().size(), ids.size()) << what;
		// New points are expected behind the existing ones and in file order, which ties the
		// cloud's order to that of the ids.
		std::vector<Eigen::Vector3d> expectedCloud = cloudBefore;
		expectedCloud.insert(expectedCloud.end(), centres.begin(), centres.end());
		EXPECT_EQ(p.panel->pointCloud().points(), expectedCloud) << what;
		const std::vector<GUI::View*> views = p.window->displayWidget().views();
		for (size_t k = 0; k < ids.size(); ++k)
		{
			ASSERT_EQ(p.list()->item(int(k))->text(), QString("Fiducial #%1").arg(k + 1)) << what;
			InteractiveObject* circle = p.panel->circle(ids[k]);
			ASSERT_TRUE(circle) << what;
			for (GUI::View* view : views)
				ASSERT_TRUE(view->view()->hasObject(circle->glObject())) << what << ", entry " << k;
			if (k < idsBefore.size())
				continue;
			// Turns a list position into a line of the file: with one fiducial listed beforehand,
			// entry k = 1 is the file's fiducial 0.
			const size_t i = k - idsBefore.size();
			ASSERT_EQ(p.panel->centers().at(ids[k]), centres[i]) << what << ", line of fiducial " << i;
			ASSERT_EQ(dynamic_cast<GlCircle*>(circle->glObject())->radius(), radii[i]) << what << ", fiducial " << i;
		}
		// The round trip: the export writes the first fiducial's and the file's centres, in list order.
		std::string expectedText = FiducialFile::formatLine(Eigen::Vector3d(-1.5, 2, 3));
		for (const Eigen::Vector3d& centre : centres)
			expectedText += FiducialFile::formatLine(centre);
		const auto exported = TestSupport::scratchPath("measurement-panels", "batch-export.txt");
		dialogs.fileName = QString::fromStdString(exported.string());
		p.click("pushButtonExportFiducialsToFile");
		std::ifstream written(exported);
		// Compared inside EXPECT_TRUE, so a mismatch prints `what` and not two texts of thousands
		// of lines.
		EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(written), {}) == expectedText) << what;
		p.click("pushButtonClearFiducials");
		for (GUI::View* view : views)
			EXPECT_EQ(view->view()->objects().size(), 1u) << what << ": the point-cloud overlay only";
		// Clearing also removed the fiducial listed at the start. It is put back so that the next
		// round again begins with one entry, as the expected export text assumes.
		p.panel->addFiducial({Eigen::Vector3d(-1.5, 2, 3), 4.0});
	}
}

TEST(FiducialExtractionControllerConcurrency, EmptyGlobalResultShowsTheInformationOnce)
{
	FiducialPanel p;
	ScriptedDialogs& dialogs = installDialogs();
	p.get<QDoubleSpinBox>("doubleSpinBoxMinCoverage")->setValue(1.0); // nothing passes
	p.get<QDoubleSpinBox>("doubleSpinBoxScoreThreshold")->setValue(1.0);
	// Far beyond the markers' diameter of 7, on top of the two strictest thresholds above, so that
	// the run ends normally but with an empty result.
	p.get<QDoubleSpinBox>("doubleSpinBoxDiameter")->setValue(30.0);
	p.click("pushButtonCompute");
	EXPECT_EQ(p.list()->count(), 0);
	EXPECT_TRUE(dialogs.informations.empty()); // posted, shown after the current event
	QCoreApplication::processEvents();
	ASSERT_EQ(dialogs.informations.size(), 1u);
	EXPECT_EQ(dialogs.informations[0], "Couldn't extract any fiducials");
}

TEST(FiducialExtractionControllerConcurrency, LocalExtractionWaitsForTheSeedAndCanBeCancelled)
{
	FiducialPanel p;
	installDialogs();
	p.get<QCheckBox>("checkBoxGlobalDetection")->setChecked(false);
	// About 0.71 away from the marker's centre (the square root of 0.16 + 0.09 + 0.25). The result
	// must lie within 0.1 of the centre, so handing back the seed itself would not pass.
	const Eigen::Vector3d click = panelMarkers()[1].center + Eigen::Vector3d(0.4, 0.3, -0.5);
	// Armed before the click, because compute stays in an event loop until the seed is placed and
	// no statement after the click would run. The timer fires inside that loop and plays the user.
	QTimer::singleShot(30, [&] {
		InteractiveObject* seed = p.panel->seedPoint();
		ASSERT_TRUE(seed);
		static_cast<GlPoint*>(seed->glObject())->setPoint(click);
		// The change to Edit is what ends the wait, so the point has to be in place before it.
		static_cast<PointBasedAnnotationManipulator*>(seed->manipulator())->setInteractionMode(PointBasedAnnotationManipulator::Edit);
	});
	p.click("pushButtonCompute");
	ASSERT_EQ(p.list()->count(), 1);
	EXPECT_LT((p.panel->centers().begin()->second - panelMarkers()[1].center).norm(), 0.1);
	EXPECT_EQ(p.panel->seedPoint(), nullptr);

	// Clicking again while the seed is awaited cancels the extraction.
	QTimer::singleShot(30, [&] { p.click("pushButtonCompute"); });
	// This click blocks in the wait; the timer's click then enters the same slot a second time and
	// makes the first one return. The count stays at the one fiducial found earlier.
	p.click("pushButtonCompute");
	EXPECT_EQ(p.list()->count(), 1);
	EXPECT_FALSE(p.panel->isRunning());
	EXPECT_EQ(p.get<QPushButton>("pushButtonCompute")->text(), "Extract fiducials");
}

TEST(FiducialExtractionControllerConcurrency, PanelDeletedDuringTheSeedWaitIsNotTouchedAgain)
{
	FiducialPanel p;
	installDialogs();
	p.get<QCheckBox>("checkBoxGlobalDetection")->setChecked(false);
	// Destroys the panel from within its own wait, while its compute slot is still on the stack.
	// Code that follows the wait must therefore notice that the object is gone before it reads a
	// member.
	QTimer::singleShot(30, [&] { p.panel.reset(); });
	// The panel's own slot: runs the wait and returns after the panel is gone.
	QMetaObject::invokeMethod(p.panel.get(), "compute", Qt::DirectConnection);
	EXPECT_EQ(p.panel, nullptr);
}

TEST(FiducialExtractionControllerConcurrency, CancellingTheBusyDialogAbortsTheWorker)
{
	FiducialPanel p;
	ScriptedDialogs& dialogs = installDialogs();
	p.get<QSpinBox>("spinBoxSliceStep")->setValue(1);
	// After 5 ms the dialog may not be there or the run may be over, hence the test for null. The
	// outcome depends on timing, so the checks below set limits: between no and three fiducials,
	// and at most one message.
	QTimer::singleShot(5, [&] {
		if (auto* busy = p.panel->findChild<QProgressDialog*>("topWidget"))
			busy->cancel();
	});
	p.click("pushButtonCompute");
	EXPECT_FALSE(p.panel->isRunning());
	// Whatever the aborted run left is taken over as after a normal run.
	QCoreApplication::processEvents();
	EXPECT_LE(p.list()->count(), 3);
	EXPECT_LE(dialogs.informations.size(), 1u);
}

TEST(MeasuringController, RectangleLogsItsEdgesAndSelectionHidesThem)
{
	TestSupport::qtApplication();
	ASSERT_TRUE(GL::Context::makeCurrent());
	GlMainWindow window(1, 0, 0, 64);
	auto mem = std::make_shared<TypedImage<unsigned short>>(Eigen::Vector3i(60, 50, 1));
	// Bright voxels cover x = 15 to 44 and y = 10 to 29, which makes the rectangle 30 by 20.
	for (int y = 0; y < 50; ++y)
		for (int x = 0; x < 60; ++x)
			mem->at(x, y) = (x >= 15 && x < 45 && y >= 10 && y < 30) ? 1000 : 100;
	SharedImageSet image{std::shared_ptr<MemImage>(mem)};
	Measuring measuring(&image);
	measuring.factoryInfo().data = DataList{&image};
	measuring.setContrast(0.0); // as a panel closed with the box at 0
	MeasuringController panel(&measuring);
	panel.setMainWindow(&window);
	panel.init();
	EXPECT_EQ(panel.findChild<QDoubleSpinBox*>("doubleSpinBoxContrast")->value(), 0.0);
	// isHidden() tells whether the box itself was hidden. isVisible() would be false for every
	// child here, as the panel is not shown.
	EXPECT_TRUE(panel.findChild<QCheckBox*>("checkBoxRefine")->isHidden());
	panel.findChild<QDoubleSpinBox*>("doubleSpinBoxContrast")->setValue(0.2);
	Log::Capture log(Log::Results);
	panel.findChild<QPushButton*>("pushButtonCompute")->click();
	// The box holds a fraction of the 65536 values that a 16-bit voxel can take, and the algorithm
	// gets the scaled value, here about 3.05e-6.
	EXPECT_DOUBLE_EQ(measuring.contrast(), 0.2 / 65536.0);
	ASSERT_EQ(panel.cornerPoints().size(), 4u);
	ASSERT_EQ(panel.edgeLines().size(), 4u);
	// Edges run between pixel centres' borders: 30 by 20 voxels.
	EXPECT_TRUE(log.contains("Line 1: 30 mm") || log.contains("Line 1: 20 mm"));
	EXPECT_TRUE(log.contains("Line 4: "));
	// Edges of 30, 20, 30 and 20 give a mean of 100 / 4 = 25. Each differs from it by 5, so the
	// deviation is 5 when dividing by the count; dividing by one less would give about 5.77.
	EXPECT_TRUE(log.contains("Mean length: 25"));
	EXPECT_TRUE(log.contains("Std length: 5"));
	savePicture(panel, "Measuring");

	// A reopened panel shows the contrast the user chose, not a rounded-away scaled value.
	MeasuringController reopened(&measuring);
	reopened.setMainWindow(&window);
	reopened.init();
	EXPECT_DOUBLE_EQ(reopened.findChild<QDoubleSpinBox*>("doubleSpinBoxContrast")->value(), 0.2);

	SharedImageSet other{std::shared_ptr<MemImage>(std::make_shared<TypedImage<unsigned short>>(Eigen::Vector3i(4, 4, 1)))};
	// An image the panel did not measure. Selecting it hides the drawing but keeps the objects, so
	// that selecting the measured image brings them back without a new run.
	panel.onSelectedDataChanged(DataList{&other});
	for (const auto& point : panel.cornerPoints())
		EXPECT_FALSE(point->glObject()->visible());
	panel.onSelectedDataChanged(DataList{&image});
	EXPECT_TRUE(panel.edgeLines()[0]->glObject()->visible());

	// A mode whose result does not match draws nothing, after clearing the previous drawing.
	panel.findChild<QComboBox*>("comboBoxMode")->setCurrentIndex(Measuring::CircleOutwards);
	panel.findChild<QPushButton*>("pushButtonCompute")->click();
	EXPECT_TRUE(panel.cornerPoints().empty());
	EXPECT_TRUE(log.contains("Measuring failed"));
}

TEST(MeasuringController, CircleResultIsDrawnAndLogged)
{
	TestSupport::qtApplication();
	ASSERT_TRUE(GL::Context::makeCurrent());
	GlMainWindow window(1, 0, 0, 64);
	auto mem = std::make_shared<TypedImage<unsigned short>>(Eigen::Vector3i(40, 40, 1));
	for (int y = 0; y < 40; ++y)
		for (int x = 0; x < 40; ++x)
			mem->at(x, y) = std::hypot(x - 20.0, y - 20.0) < 8.0 ? 1000 : 100;
	SharedImageSet image{std::shared_ptr<MemImage>(mem)};
	Measuring measuring(&image);
	MeasuringController panel(&measuring);
	panel.setMainWindow(&window);
	panel.init();
	panel.findChild<QComboBox*>("comboBoxMode")->setCurrentIndex(Measuring::CircleInwards);
	Log::Capture log(Log::Results);
	panel.findChild<QPushButton*>("pushButtonCompute")->click();
	ASSERT_TRUE(panel.resultCircle());
	auto* circle = dynamic_cast<GlCircle*>(panel.resultCircle()->glObject());
	ASSERT_TRUE(circle);
	// The disc takes voxels closer than 8 to (20, 20), so along x the last bright centre is 7 away
	// and the first dark one 8. The accepted range of 7.0 to 8.2 covers an edge found between
	// them.
	EXPECT_NEAR(circle->radius(), 7.6, 0.6);
	EXPECT_TRUE(log.contains("Circle center "));
	EXPECT_TRUE(log.contains(" mm (diameter "));
}

TEST(FitShapeController, SlidersContoursAxesAndSectionFollowTheShape)
{
	TestSupport::qtApplication();
	ASSERT_TRUE(GL::Context::makeCurrent());
	GlMainWindow window(1, 0, 0, 64);
	auto mem = std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(60, 50, 1));
	for (int y = 0; y < 50; ++y)
		for (int x = 0; x < 60; ++x)
		{
			const double dx = x - 29.5, dy = y - 24.5;
			const double level = std::sqrt(dx * dx / (22.0 * 22.0) + dy * dy / (15.0 * 15.0));
			// Label 1 is a disc of radius 6 around (17.5, 24.5). Label 2 is the right half of a
			// band around an ellipse with half axes 22 and 15: at (51, 24) the level is about
			// 0.98, within 0.1 of 1. The disc stays left of the middle, so the two do not overlap.
			mem->at(x, y) = std::hypot(dx + 12.0, dy) < 6.0 ? 1 : (std::abs(level - 1.0) < 0.1 && dx > 0.0 ? 2 : 0);
		}
	SharedImageSet labels{std::shared_ptr<MemImage>(mem)};
	labels.setModality(Data::LABEL);
	FitShapeAlgorithm algorithm(&labels);
	FitShapeController panel(&algorithm);
	panel.setMainWindow(&window);
	panel.init();

	panel.onCompute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	ASSERT_EQ(panel.markerSliders().size(), 2u);
	EXPECT_EQ(panel.contourSplines().size(), 1u);
	EXPECT_TRUE(panel.axisLines().empty());
	EXPECT_EQ(panel.ellipseSection(), nullptr);
	QSlider* slider = panel.markerSliders()[0].slider;
	// Copied by value, so it keeps the position from before the slider moves the line.
	const Eigen::Vector3d middle = panel.markerSliders()[0].line->points()[0];
	slider->setValue(1000);
	EXPECT_GT(panel.markerSliders()[0].line->points()[0].x(), middle.x() + 4.0);
	savePicture(panel, "FitShape");

	// A failed fit keeps the drawing; its sliders then move nothing.
	algorithm.label.setValue(7);
	algorithm.shapeType.setValue(FitShapeAlgorithm::Line2D);
	panel.onCompute();
	// The image holds labels 0, 1 and 2, so label 7 has no voxels to fit. The two sliders of the
	// last good fit remain but no longer have a result to follow.
	EXPECT_EQ(algorithm.status(), Algorithm::Error);
	ASSERT_EQ(panel.markerSliders().size(), 2u);
	const Eigen::Vector3d before = panel.markerSliders()[1].line->points()[0];
	panel.markerSliders()[1].slider->setValue(500);
	EXPECT_EQ(panel.markerSliders()[1].line->points()[0], before);

	algorithm.label.setValue(2);
	algorithm.shapeType.setValue(FitShapeAlgorithm::EllipseSection);
	panel.onCompute();
	ASSERT_EQ(algorithm.status(), Algorithm::Success);
	EXPECT_EQ(panel.markerSliders().size(), 1u);
	EXPECT_TRUE(panel.contourSplines().empty());
	ASSERT_NE(panel.ellipseSection(), nullptr);
	EXPECT_EQ(panel.ellipseSection()->arcPoints().size(), 361u);
	// The slider is a new one: the first slider of the earlier drawing was left at 1000.
	EXPECT_EQ(panel.markerSliders()[0].slider->value(), 0);
}

TEST(LineToIsosurfaceIntersectionController, SetLineThenComputeMarksTheCrossing)
{
	TestSupport::qtApplication();
	ASSERT_TRUE(GL::Context::makeCurrent());
	GlMainWindow window(0, 1, 1, 64);
	const FiducialPhantom ball = makeFiducialPhantom(Eigen::Vector3i(40, 40, 40), Eigen::Vector3d::Ones(),
													 {{{0.0, 0.0, 0.0}, 10.0}}, 0.0);
	LineToIsosurfaceIntersectionAlgorithm algorithm(*ball.set);
	algorithm.threshold.setValue(700.0);
	algorithm.thresholdingMode.setValue(LineToIsosurfaceIntersectionAlgorithm::BelowThenAbove);
	LineToIsosurfaceIntersectionController panel(&algorithm);
	panel.setMainWindow(&window);
	panel.init();
	EXPECT_FALSE(panel.computeButton()->isEnabled());
	Log::Capture log(Log::Error);
	// Called directly, since the compute button is disabled and its click() would do nothing. The
	// slot must therefore check for a missing line by itself.
	panel.onCompute();
	EXPECT_TRUE(log.contains("Annotation Missing"));

	panel.setLineButton()->click();
	ASSERT_TRUE(panel.arrow());
	EXPECT_FALSE(panel.setLineButton()->isEnabled());
	EXPECT_TRUE(panel.computeButton()->isEnabled());
	// The arrow exists now but has no points yet, which is reported differently from having no
	// arrow at all.
	panel.onCompute();
	EXPECT_TRUE(log.contains("Points Missing"));
	static_cast<GlArrow*>(panel.arrow()->glObject())->setPoints({{-18.0, 0.0, 0.0}, {0.0, 0.0, 0.0}});
	panel.onCompute();
	ASSERT_TRUE(panel.ball());
	const Eigen::Vector3d crossing = static_cast<GlBall*>(panel.ball()->glObject())->center();
	// The line enters the ball of radius 10 at x = -10. The range from -11.2 to -9.8 leaves room
	// for a crossing reported on the sample just before the surface.
	EXPECT_NEAR(crossing.x(), -10.5, 0.7);
	EXPECT_TRUE(panel.setLineButton()->isEnabled());
	EXPECT_EQ(window.annotations().getAll().size(), 2u);
	savePicture(panel, "LineToIsosurfaceIntersection");

	// "Set Line" replaces both annotations.
	panel.setLineButton()->click();
	EXPECT_EQ(panel.ball(), nullptr);
	// Just the new arrow: the old arrow and the ball went together, so no crossing is left that
	// belongs to another line.
	EXPECT_EQ(window.annotations().getAll().size(), 1u);
}
