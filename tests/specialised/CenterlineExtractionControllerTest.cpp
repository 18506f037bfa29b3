// The centerline panel on the offscreen platform: settings shown and written back, the first
// qualifying line as the points, the offer to draw one, and the results handed to the host.
#include "CenterlineTestVolumes.h"
#include "tests/support/PanelChild.h"
#include "tests/support/QtTestApplication.h"

#include "sdk/core/Properties.h"
#include "sdk/gl/Context.h"
#include "sdk/gl/GlMainWindow.h"
#include "sdk/gl/GlPolyLine.h"
#include "sdk/gl/GlSpline.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"
#include "sdk/lib/gui/Dialogs.h"
#include "specialised/CenterlineExtractionAlgorithm.h"
#include "specialised/CenterlineExtractionController.h"

#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QPixmap>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace Quorvane;

namespace
{
	struct CenterlineDialogs : Dialogs
	{
		Answer answer = Yes;
		std::vector<QString> questions;
		void information(QWidget*, const QString&, const QString&) override {}
		void warning(QWidget*, const QString&, const QString&) override {}
		Answer question(QWidget*, const QString&, const QString& text, bool) override
		{
			questions.push_back(text);
			return answer;
		}
		QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
		QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
		int chooseFromMenu(QWidget*, const QStringList&) override { return -1; }
	};

	struct CenterlinePanel
	{
		// The volume is built from arc in the initialiser list, which works because arc is
		// declared first.
		CenterlinePanel()
			: volume(Testing::centerlineVolume(arc, Eigen::Vector3d(0.8, 0.8, 1.6)))
		{
			// The application object has to exist before any widget is created.
			TestSupport::qtApplication();
			EXPECT_TRUE(GL::Context::makeCurrent());
			auto d = std::make_unique<CenterlineDialogs>();
			// Keeps a plain pointer for the tests, since ownership moves to Dialogs with install.
			// It is valid until the destructor installs nullptr.
			dialogs = d.get();
			Dialogs::install(std::move(d));
			window = std::make_unique<GlMainWindow>(1, 1, 1, 64);
			algorithm = std::make_unique<CenterlineExtractionAlgorithm>(volume->get(0));
			// The algorithm is constructed directly instead of through createCompatible, so its
			// input list is filled in by hand.
			algorithm->factoryInfo().data = DataList{volume.get()};
		}
		~CenterlinePanel()
		{
			// The panel goes first, while the dialogs, window and algorithm it works with still
			// exist.
			panel.reset();
			Dialogs::install(nullptr);
		}
		// Kept apart from the constructor so that a test can configure the algorithm before the
		// panel reads its settings. The window is set before init runs.
		void open()
		{
			panel = std::make_unique<CenterlineExtractionController>(algorithm.get());
			panel->setMainWindow(window.get());
			panel->init();
		}
		template <typename W>
		W* get(const char* name)
		{
			return TestSupport::panelChild<W>(*panel, name);
		}
		void compute() { get<QPushButton>("pushButtonCompute")->click(); }
		InteractiveObject* addLine(const std::vector<Eigen::Vector3d>& points, const std::string& name)
		{
			auto* line = new GlPolyLine(points);
			line->setName(name);
			auto* object = new InteractiveObject(line, nullptr, true);
			window->annotations().add(object, volume.get(), -1);
			return object;
		}
		// Lists the names in the order the window returns them; the tests compare whole lists, so
		// order and duplicates count.
		std::vector<std::string> annotationNames()
		{
			std::vector<std::string> names;
			for (InteractiveObject* o : window->annotations().getAnnotations(volume.get(), true))
				names.push_back(o->glObject()->name());
			return names;
		}
		std::vector<std::string> dataNames()
		{
			std::vector<std::string> names;
			const DataList all = window->dataModel().getAll();
			for (int i = 0; i < all.size(); ++i)
				names.push_back(all[i]->name());
			return names;
		}

		// Destruction runs upwards from panel to arc, so the volume outlives the window and the
		// algorithm that refer to it.
		Testing::CenterlineArc arc;
		std::unique_ptr<SharedImageSet> volume;
		CenterlineDialogs* dialogs = nullptr;
		std::unique_ptr<GlMainWindow> window;
		std::unique_ptr<CenterlineExtractionAlgorithm> algorithm;
		std::unique_ptr<CenterlineExtractionController> panel;
	};
}

TEST(CenterlineExtractionController, ShowsTheSettingsAndWritesThemBack)
{
	CenterlinePanel p;
	Properties settings;
	settings.setParam("Cropping Margin", -1.0);
	settings.setParam("Centerline Samples", 33);
	settings.setParam("Bright", false);
	settings.setParam("Maximum LUT", 1500.0f);
	p.algorithm->configure(&settings);
	p.open();
	EXPECT_EQ(p.panel->windowTitle(), "Centerline Extraction");
	EXPECT_EQ(p.get<QSpinBox>("spinBoxSamples")->value(), 33);
	EXPECT_FALSE(p.get<QCheckBox>("checkBoxBright")->isChecked());
	EXPECT_EQ(p.get<QDoubleSpinBox>("doubleSpinBoxMaxI")->value(), 1500.0);
	// Smoothness and resolution were not among the settings, so these are the algorithm's defaults
	// as the panel shows them.
	EXPECT_EQ(p.get<QDoubleSpinBox>("doubleSpinBoxSmoothness")->value(), 0.05);
	EXPECT_EQ(p.get<QDoubleSpinBox>("doubleSpinBoxResolution")->value(), 0.5);
	// A negative margin is shown as 0 and written back as 0 at the next write.
	EXPECT_EQ(p.get<QDoubleSpinBox>("doubleSpinBoxMargins")->value(), 0.0);
	p.get<QSpinBox>("spinBoxSamples")->setValue(12);
	p.get<QCheckBox>("checkBoxBright")->setChecked(true);
	// Carries the widget values over to the algorithm; the check then reads them from there, not
	// from the widgets.
	p.panel->setParametersToAlgorithm();
	Properties back;
	p.algorithm->configuration(&back);
	int samples = 0;
	// Starts at a value that neither the setting nor the panel uses, so the 0 expected below must
	// really have been written.
	double margin = -5.0;
	bool bright = false;
	ASSERT_TRUE(back.param("Centerline Samples", samples) && back.param("Cropping Margin", margin) && back.param("Bright", bright));
	EXPECT_EQ(samples, 12);
	EXPECT_EQ(margin, 0.0);
	EXPECT_TRUE(bright);

	// The folder is relative to the working directory and must exist, as saving a picture does not
	// create it.
	QDir().mkpath("panel-pictures");
	p.panel->resize(p.panel->sizeHint().expandedTo(QSize(290, 268)));
	const QPixmap picture = p.panel->grab();
	EXPECT_FALSE(picture.isNull());
	EXPECT_TRUE(picture.save("panel-pictures/CenterlineExtraction.png"));
}

TEST(CenterlineExtractionController, WithoutALineOffersToDrawOne)
{
	CenterlinePanel p;
	p.open();
	// A one-point line does not qualify.
	p.addLine({p.arc.at(0.5)}, "single");
	p.dialogs->answer = Dialogs::No;
	p.compute();
	// Fatal, because the next line reads the first question.
	ASSERT_EQ(p.dialogs->questions.size(), 1u);
	EXPECT_TRUE(p.dialogs->questions[0].startsWith("The algorithm needs a line annotation as an initialization."));
	// Declining leaves the annotations as they were.
	EXPECT_EQ(p.annotationNames(), (std::vector<std::string>{"single"}));

	p.dialogs->answer = Dialogs::Yes;
	p.compute();
	EXPECT_EQ(p.annotationNames(), (std::vector<std::string>{"single", "Centerline Initialization"}));
	// The new line is the last one, as the list of names just confirmed.
	InteractiveObject* created = p.window->annotations().getAnnotations(p.volume.get(), true).back();
	auto* manipulator = dynamic_cast<PointBasedAnnotationManipulator*>(created->manipulator());
	ASSERT_TRUE(manipulator);
	// The line is still empty and its manipulator is in Create mode: the user has yet to place the
	// points. That is why Yes does not lead to a computation in the same click.
	EXPECT_EQ(manipulator->interactionMode(), PointBasedAnnotationManipulator::Create);
	EXPECT_EQ(dynamic_cast<GlPolyLine*>(created->glObject())->numberOfPoints(), 0);
	// Nothing was computed.
	EXPECT_EQ(p.window->dataModel().size(), 0);
	EXPECT_TRUE(p.algorithm->centerline.empty());
}

TEST(CenterlineExtractionController, ComputeAddsTheCenterlineAndInInspectionModesTheMaps)
{
	CenterlinePanel p;
	p.open();
	const std::vector<Eigen::Vector3d> seeds{p.arc.at(0.3), p.arc.at(1.45), p.arc.at(2.6)};
	p.addLine(seeds, "vessel");
	// Also has enough points, so it would be used if the panel did not stop at the first match.
	// Its points near the start of the arc would give a far shorter path, which the end point
	// check below would reveal.
	p.addLine({p.arc.at(0.1), p.arc.at(0.2)}, "second");

	// The default mode: only the centerline, from the first qualifying line.
	p.compute();
	EXPECT_TRUE(p.dialogs->questions.empty());
	EXPECT_EQ(p.annotationNames(), (std::vector<std::string>{"vessel", "second", "Centerline"}));
	// The maps stay out of the window in the default mode, even though a centerline was computed.
	EXPECT_EQ(p.window->dataModel().size(), 0);
	auto* spline = dynamic_cast<GlSpline*>(p.window->annotations().getAnnotations(p.volume.get(), true).back()->glObject());
	ASSERT_TRUE(spline);
	EXPECT_EQ(spline->color(), Eigen::Vector4d(0, 1, 0, 1));
	// The default number of samples, as no setting was given. Fatal, because the first and last
	// points are read next.
	ASSERT_EQ(spline->numberOfPoints(), 20);
	EXPECT_LT((spline->points().front() - seeds.front()).norm(), 1.5);
	EXPECT_LT((spline->points().back() - seeds.back()).norm(), 1.5);
	for (const auto& point : spline->points())
		EXPECT_LT(p.arc.distance(point), 0.8);

	// Mode 2: centerline and both maps, again at every run.
	Properties mode;
	mode.setParam("computeMode", 2);
	// The mode goes to the algorithm while the panel is open, so Compute must not reset it when it
	// writes the panel's own settings.
	p.algorithm->configure(&mode);
	p.compute();
	p.compute();
	// Two input lines and one centerline from each of three runs: results are added, and earlier
	// ones are not replaced. The maps likewise appear once per run in mode 2, probability first.
	EXPECT_EQ(p.annotationNames().size(), 5u);
	EXPECT_EQ(p.dataNames(), (std::vector<std::string>{"Probability Map", "Action Map", "Probability Map", "Action Map"}));
}
