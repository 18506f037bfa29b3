/*
 * Leads the user through drawing a line and computing its crossing with the iso value. onSetLine()
 * puts a fresh arrow into the annotation model, and onCompute() passes its two points to the
 * algorithm in world coordinates and shows the result as a ball. The buttons take turns: starting
 * an arrow enables computing and disables Set Line, and an onCompute() that reaches its end
 * enables Set Line again. Both annotations can also vanish through the model, whose signal then
 * clears the pointers.
 */
#include "measurement/LineToIsosurfaceIntersectionController.h"

#include "measurement/LineToIsosurfaceIntersectionAlgorithm.h"
#include "sdk/core/Log.h"
#include "sdk/gl/AnnotationModel.h"
#include "sdk/gl/GlArrow.h"
#include "sdk/gl/GlBall.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"
#include "sdk/lib/gui/MainWindowBase.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace Quorvane
{
	namespace
	{
		AnnotationModel* annotationsOf(const Controller& controller)
		{
			return controller.mainWindow() ? controller.mainWindow()->annotationModel() : nullptr;
		}
	}

	LineToIsosurfaceIntersectionController::LineToIsosurfaceIntersectionController(
		LineToIsosurfaceIntersectionAlgorithm* algorithm)
		: DefaultAlgorithmController(algorithm, QString(), true, false)
		, m_lineAlgorithm(algorithm)
	{
	}

	LineToIsosurfaceIntersectionController::~LineToIsosurfaceIntersectionController()
	{
		removeAnnotation(m_arrow);
		removeAnnotation(m_ball);
	}

	void LineToIsosurfaceIntersectionController::removeAnnotation(InteractiveObject*& annotation)
	{
		if (!annotation)
			return;
		// The member is cleared first, so it no longer points to the object while the model
		// removes it. The object is deleted here only if there is no model or remove() returns
		// false; otherwise it would be freed twice.
		InteractiveObject* doomed = annotation;
		annotation = nullptr;
		AnnotationModel* model = annotationsOf(*this);
		if (!model || !model->remove(doomed, true))
			delete doomed;
	}

	void LineToIsosurfaceIntersectionController::init()
	{
		DefaultAlgorithmController::init();
		// The model may delete the annotations itself (with their data, or with the model).
		if (AnnotationModel* model = annotationsOf(*this))
			model->annotationRemoved.connect(this, [this](InteractiveObject* gone) {
				if (gone == m_arrow)
					m_arrow = nullptr;
				if (gone == m_ball)
					m_ball = nullptr;
			});
		m_setLine = new QPushButton("Set Line", this);
		m_setLine->setObjectName("pushButtonSetLine");
		layout()->insertWidget(layout()->count() - 1, m_setLine);
		connect(m_setLine, &QPushButton::clicked, this, &LineToIsosurfaceIntersectionController::onSetLine);
		// Nothing can be computed until onSetLine() has created an arrow.
		computeButton()->setEnabled(false);
	}

	void LineToIsosurfaceIntersectionController::onSetLine()
	{
		removeAnnotation(m_arrow);
		removeAnnotation(m_ball);
		AnnotationModel* model = annotationsOf(*this);
		if (!model)
		{
			QV_LOG(Log::Error, "", "No annotation model to draw the line in");
			return;
		}
		auto* arrow = new GlArrow();
		Manipulator* manipulator = model->createDefaultManipulator(arrow);
		if (auto* placing = dynamic_cast<PointBasedAnnotationManipulator*>(manipulator))
			placing->setInteractionMode(PointBasedAnnotationManipulator::Create);
		arrow->setColor(Eigen::Vector3d(0.0, 1.0, 0.0));
		arrow->setLineWidth(2.0);
		m_arrow = new InteractiveObject(arrow, manipulator, true);
		model->add(m_arrow, &m_lineAlgorithm->imageSet(), -1);
		m_setLine->setEnabled(false);
		computeButton()->setEnabled(true);
	}

	void LineToIsosurfaceIntersectionController::onCompute()
	{
		if (!m_arrow)
		{
			QV_LOG(Log::Error, "", "Annotation Missing");
			return;
		}
		// Goes before the point check, so a ball from an earlier line does not stay beside an
		// unfinished arrow.
		removeAnnotation(m_ball);
		const auto* arrow = dynamic_cast<const GlArrow*>(m_arrow->glObject());
		if (!arrow || arrow->numberOfPoints() != 2)
		{
			QV_LOG(Log::Error, "", "Points Missing");
			return;
		}
		// The order of the points matters: the walk starts at the first one, and the thresholding
		// mode is applied along that direction.
		m_lineAlgorithm->setLineInWorldCoordinates(Geometry::LineSegment(arrow->points()[0], arrow->points()[1]));
		DefaultAlgorithmController::onCompute();
		if (const auto crossing = m_lineAlgorithm->getIntersectionInWorldCoordinates())
			if (AnnotationModel* model = annotationsOf(*this))
			{
				auto* ball = new GlBall();
				ball->setPoints({*crossing});
				m_ball = new InteractiveObject(ball, nullptr, true);
				model->add(m_ball, &m_lineAlgorithm->imageSet(), -1);
			}
		m_setLine->setEnabled(true);
	}
}
