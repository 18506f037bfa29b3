/*
 * Moves settings between a Qt form and an algorithm's named properties, starts a run from a line
 * annotation, and passes what the run produced to the main window. Compute searches the
 * annotations of the algorithm's input for a usable line, writes the form into the algorithm and
 * runs it; the output signal then leads to onAlgorithmOutputChanged, which adds the results. The
 * button and the signal are connected in init, so it has to be called before the panel reacts to
 * either. The main window may be absent, so it is tested before it is used.
 */
#include "specialised/CenterlineExtractionController.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/gl/AnnotationModel.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlPointBasedAnnotation.h"
#include "sdk/gl/GlPolyLine.h"
#include "sdk/gl/GlSpline.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"
#include "sdk/lib/data/DataModel.h"
#include "sdk/lib/gui/Dialogs.h"
#include "sdk/lib/gui/MainWindowBase.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "specialised/CenterlineExtractionAlgorithm.h"
#include "ui_CenterlineExtractionController.h"

namespace Quorvane
{
	CenterlineExtractionController::CenterlineExtractionController(CenterlineExtractionAlgorithm* algorithm)
		: AlgorithmController(algorithm)
		, ui(new Ui_CenterlineExtractionController)
		, m_centerline(algorithm)
	{
		ui->setupUi(this);
		resize(290, 268);
		onAlgorithmParametersChanged();
	}

	CenterlineExtractionController::~CenterlineExtractionController()
	{
		// This frees just the struct of widget pointers made by setupUi. The widgets are children
		// of this panel and are destroyed by Qt together with it.
		delete ui;
		redraw();
	}

	void CenterlineExtractionController::init()
	{
		connect(ui->pushButtonCompute, SIGNAL(clicked()), this, SLOT(onCompute()));
		// The results arrive through the algorithm's output signal, emitted before compute returns.
		m_centerline->signalOutputChanged.connect(this, [this] { onAlgorithmOutputChanged(); });
		if (mainWindow())
			m_centerline->setProgress(mainWindow()->progress());
		setParametersFromAlgorithm();
	}

	void CenterlineExtractionController::setParametersFromAlgorithm()
	{
		Properties p;
		m_centerline->configuration(&p);
		// One double carries the values of all keys, whole numbers and the checkbox included. When
		// param returns false for a key, its widget keeps what it shows.
		double v = 0.0;
		if (p.param("Minimum LUT", v))
			ui->doubleSpinBoxMinI->setValue(v);
		if (p.param("Maximum LUT", v))
			ui->doubleSpinBoxMaxI->setValue(v);
		// The flag arrives as a number, so 1.0 ticks the box and 0.0 clears it.
		if (p.param("Bright", v))
			ui->checkBoxBright->setChecked(v > 0.0);
		if (p.param("Isotropic Constant", v))
			ui->doubleSpinBoxSmoothness->setValue(v);
		if (p.param("Centerline Samples", v))
			ui->spinBoxSamples->setValue(int(v));
		if (p.param("Cropping Margin", v))
			ui->doubleSpinBoxMargins->setValue(v);
		if (p.param("Working Resolution", v))
			ui->doubleSpinBoxResolution->setValue(v);
	}

	void CenterlineExtractionController::setParametersToAlgorithm()
	{
		// The keys must be spelled as in setParametersFromAlgorithm; renaming one on one side
		// alone would stop that setting from making the round trip.
		Properties p;
		p.setParam("Minimum LUT", ui->doubleSpinBoxMinI->value());
		p.setParam("Maximum LUT", ui->doubleSpinBoxMaxI->value());
		p.setParam("Bright", ui->checkBoxBright->isChecked());
		p.setParam("Isotropic Constant", ui->doubleSpinBoxSmoothness->value());
		p.setParam("Centerline Samples", ui->spinBoxSamples->value());
		p.setParam("Cropping Margin", ui->doubleSpinBoxMargins->value());
		p.setParam("Working Resolution", ui->doubleSpinBoxResolution->value());
		m_centerline->configure(&p);
	}

	void CenterlineExtractionController::onCompute()
	{
		AnnotationModel* model = mainWindow() ? mainWindow()->annotationModel() : nullptr;
		Data* item = m_centerline->inputs().getFirst(Data::UNKNOWN);
		if (!model)
		{
			QV_LOG(Log::Error, "", "No annotation model to take the centerline points from");
			return;
		}
		for (InteractiveObject* annotation : model->getAnnotations(item, true))
		{
			// A null annotation and an object of another kind both end up as a null line here, so
			// one test skips them along with lines of fewer than two points.
			const auto* line = dynamic_cast<const GlPointBasedAnnotation*>(annotation ? annotation->glObject() : nullptr);
			if (!line || line->numberOfPoints() < 2)
				continue;
			QV_LOG(Log::Results, "", "Using the annotation '" + line->name() + "' as initialization");
			m_centerline->setInitPoints(line->points());
			// The form is written right before the run, so edits made since the last Compute take
			// effect. The return after the run means later lines are ignored and the question
			// below appears only if no line qualified.
			setParametersToAlgorithm();
			m_centerline->run();
			return;
		}
		const auto answer = Dialogs::get().question(
			this, tr("Centerline Extraction"),
			tr("The algorithm needs a line annotation as an initialization. Do you want to create one ? (you will "
			   "have to click again on Compute after the line has been drawn)"));
		if (answer != Dialogs::Yes)
			return;
		auto* line = new GlPolyLine();
		line->setName("Centerline Initialization");
		Manipulator* manipulator = model->createDefaultManipulator(line);
		// A manipulator of another type is left in its own mode, and the line is added all the
		// same.
		if (auto* placing = dynamic_cast<PointBasedAnnotationManipulator*>(manipulator))
			placing->setInteractionMode(PointBasedAnnotationManipulator::Create);
		model->add(new InteractiveObject(line, manipulator, true), item, -1);
	}

	void CenterlineExtractionController::onAlgorithmOutputChanged()
	{
		if (!mainWindow())
			return;
		Data* item = m_centerline->inputs().getFirst(Data::UNKNOWN);
		AnnotationModel* model = mainWindow()->annotationModel();
		if (!m_centerline->centerline.empty() && model)
		{
			auto* spline = new GlSpline(m_centerline->centerline);
			spline->setColor(Eigen::Vector3d(0.0, 1.0, 0.0));
			spline->setName(tr("Centerline").toStdString());
			model->add(new InteractiveObject(spline, nullptr, true), item, -1);
		}
		// A negative mode adds no image, 0 adds the probability map, and 1 or more adds the action
		// map as well. An empty centerline does not stop these images from being added.
		const int mode = m_centerline->computeMode();
		if (mode >= 0)
			if (SharedImage* probability = m_centerline->retrieveProbability())
				mainWindow()->dataModel().add(std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(probability)),
											  tr("Probability Map").toStdString());
		if (mode >= 1)
			if (SharedImage* action = m_centerline->retrieveActionMap())
				mainWindow()->dataModel().add(std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(action)),
											  tr("Action Map").toStdString());
		redraw();
	}

	void CenterlineExtractionController::redraw()
	{
		if (DisplayWidgetMulti* view = display())
			view->update();
	}
}
