/*
 * Builds the measuring panel, copies its fields into the algorithm, runs it and draws the returned
 * points as a rectangle, a cube or a circle, with the sizes written to the log. compute() is the
 * centre: it may first wait for the user to place a circle, and during that wait the same button
 * calls compute() again to cancel. The panel can even be destroyed while waiting, which is why
 * m_alive is shared with the waiting code and checked before members are used again.
 */
#include "measurement/MeasuringController.h"

#include "measurement/PanelSupport.h"

#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlCircle.h"
#include "sdk/gl/GlLine.h"
#include "sdk/gl/GlPoint.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"
#include "sdk/lib/gui/MainWindowBase.h"
#include "sdk/lib/image/SharedImage.h"
#include "sdk/lib/processing/Measuring.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <type_traits>

namespace Quorvane
{
	namespace
	{
		// Pairs of indices into the result points. The drawing relies on corners that come in
		// order around the outline, with 3 joined back to 0.
		constexpr int RectangleEdges[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
		// The first four edges run round corners 0 to 3, the next four round corners 4 to 7, and
		// the last four join corner i to corner i + 4.
		constexpr int CubeEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
										  {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

		/// A number for messages: integers in full, others with six significant digits, with a point
		/// before the fraction whatever the global locale.
		template <typename T>
		std::string text(const T& value)
		{
			if constexpr (std::is_integral_v<T>)
				return std::to_string(value);
			else
				return String::general(double(value), 6);
		}
	}

	MeasuringController::MeasuringController(Measuring* algorithm)
		: AlgorithmController(algorithm)
		, m_measuring(algorithm)
	{
		setObjectName("MeasuringWidget");
		setWindowTitle("Measuring");
		resize(254, 165);
		auto* outer = new QGridLayout(this);
		outer->setObjectName("gridLayout");
		outer->setContentsMargins(0, 0, 0, 0);
		auto* container = new QWidget(this);
		container->setObjectName("widget");
		container->setProperty("expandable", true);
		outer->addWidget(container, 0, 0);
		auto* grid = new QGridLayout(container);
		grid->setObjectName("gridLayout_2");
		grid->setContentsMargins(9, 9, 9, 9);

		m_mode = new QComboBox(container);
		m_mode->setObjectName("comboBoxMode");
		// The position of an entry is used as the mode number by init() and compute(), so the
		// order has to match the modes of Measuring.
		m_mode->addItems({"Rectangle", "Cube", "Circle (outwards gradients)", "Circle (inwards gradients)",
						  "Circle (both gradients)"});
		m_contrast = new QDoubleSpinBox(container);
		m_contrast->setObjectName("doubleSpinBoxContrast");
		m_contrast->setMaximum(1.0);
		m_contrast->setSingleStep(0.01);
		m_contrast->setValue(0.1);
		m_inlierThreshold = new QDoubleSpinBox(container);
		m_inlierThreshold->setObjectName("doubleSpinBoxInlierThreshold");
		m_inlierThreshold->setMaximum(10.0);
		m_inlierThreshold->setSingleStep(0.1);
		m_inlierThreshold->setValue(1.0);
		const std::tuple<const char*, const char*, QWidget*> rows[] = {
			{"label", "Mode", m_mode}, {"label_2", "Min gradient", m_contrast}, {"label_3", "Inlier Threshold", m_inlierThreshold}};
		int row = 0;
		for (const auto& [name, caption, field] : rows)
		{
			auto* label = new QLabel(caption, container);
			label->setObjectName(name);
			label->setBuddy(field);
			grid->addWidget(label, row, 0);
			grid->addWidget(field, row, 1);
			++row;
		}
		m_refine = new QCheckBox("Refine", container);
		m_refine->setObjectName("checkBoxRefine");
		// A hidden box still holds its state: compute() waits for an initial circle only in a
		// circle mode with this box checked.
		m_refine->hide();
		grid->addWidget(m_refine, 3, 0, 1, 2);
		m_showGradient = new QCheckBox("Show gradient image", container);
		m_showGradient->setObjectName("checkBoxShowGradientImage");
		grid->addWidget(m_showGradient, 4, 0, 1, 2);
		m_compute = new QPushButton("Compute", container);
		m_compute->setObjectName("pushButtonCompute");
		grid->addWidget(m_compute, 5, 0, 1, 2);
		connect(m_compute, &QPushButton::clicked, this, &MeasuringController::compute);
	}

	// Clears the shared flag first, so that a wait still in progress learns that the panel is
	// gone. The circle of such a wait is taken out of the views here, because
	// waitForInitialCircle() returns without cleaning up in that case.
	MeasuringController::~MeasuringController()
	{
		*m_alive = false;
		if (m_initialCircle)
			removeAnnotation(m_initialCircle->glObject());
		m_initialCircle.reset();
		clearAnnotations();
		if (DisplayWidgetMulti* views = display())
			views->update();
	}

	void MeasuringController::init()
	{
		const SharedImage* frame = m_measuring->inputFrame();
		// Decides in addAnnotation() which views get the drawing: one slice uses the 2D view,
		// several use the slice and 3D views. A missing frame is treated like several slices.
		m_oneSlice = frame && frame->descriptor().slices == 1;
		m_mode->setCurrentIndex(m_measuring->mode());
		// The algorithm keeps the scaled contrast; the box shows it in its own units.
		m_contrast->setValue(m_measuring->contrast() / ContrastScale);
		m_inlierThreshold->setValue(m_measuring->inlierThreshold());
		m_showGradient->setChecked(m_measuring->showGradientImage);
	}

	void MeasuringController::addAnnotation(GlObject* object)
	{
		if (DisplayWidgetMulti* views = display())
			views->addObject(object, m_oneSlice ? GUI::View::View2D : GUI::View::ViewSlice | GUI::View::View3D);
	}

	void MeasuringController::removeAnnotation(GlObject* object)
	{
		if (DisplayWidgetMulti* views = display())
			views->removeObject(object);
	}

	bool MeasuringController::waitForInitialCircle()
	{
		auto* circle = new GlCircle();
		circle->setColor(Eigen::Vector3d(0.0, 1.0, 0.0));
		circle->setLabelVisible(false);
		auto* manipulator = new PointBasedAnnotationManipulator(circle, PointBasedAnnotationManipulator::Create);
		m_initialCircle = std::make_unique<InteractiveObject>(circle, manipulator, true);
		addAnnotation(circle);
		m_waiting = true;
		m_cancelWait = false;
		m_compute->setText("Cancel");
		// The circle is placed once it has its centre and a radius and is no longer being
		// created or dragged; the button cancels, and a deleted panel ends the wait at once.
		const Placement result = waitForPlacement(m_alive, m_cancelWait, [circle, manipulator] {
			return circle->numberOfPoints() >= 1 && circle->radius() > 0.0 && placingFinished(*manipulator);
		});
		// The panel is already destroyed here, so no member may be touched, not even to reset the
		// button.
		if (result == Placement::PanelGone)
			return false;
		m_waiting = false;
		m_compute->setText("Compute");
		const bool placed = result == Placement::Placed;
		// Centre and radius are read while m_initialCircle still holds the circle.
		if (placed)
			m_measuring->setInitialCircle(circle->center(), circle->radius());
		removeAnnotation(circle);
		m_initialCircle.reset();
		return placed;
	}

	void MeasuringController::compute()
	{
		// Reached when the button is pressed as Cancel during the wait; the outer compute() call
		// then sees the wait end and returns without running.
		if (m_waiting)
		{
			m_cancelWait = true;
			return;
		}
		if (const auto shown = currentSliceIndex(display()))
			m_measuring->slice = *shown;
		m_measuring->setContrast(m_contrast->value() * ContrastScale);
		m_measuring->setInlierThreshold(m_inlierThreshold->value());
		m_measuring->showGradientImage = m_showGradient->isChecked();
		m_measuring->setMode(m_mode->currentIndex());
		// Replaces a circle left from an earlier run; a radius of -1 cannot be mistaken for a
		// placed one, which must be above 0.
		m_measuring->setInitialCircle(Eigen::Vector3d::Zero(), -1.0);
		if (m_mode->currentIndex() >= Measuring::CircleOutwards && m_refine->isChecked())
		{
			// A local copy, since m_alive itself goes away with the panel. After the wait this
			// flag has to be tested before any member is used.
			const std::shared_ptr<bool> alive = m_alive;
			const bool placed = waitForInitialCircle();
			if (!*alive || !placed)
				return;
		}
		m_measuring->run();
		// A failed measurement is said so; its (empty) result then clears the drawing below.
		if (m_measuring->status() != Algorithm::Success)
			QV_LOG(Log::Warning, "", "Measuring failed (status " + text(m_measuring->status()) + ")");
		OwningDataList output = m_measuring->takeOutput();
		if (DataModel* model = dataModel())
			for (auto& item : output.extractAll())
				model->add(std::move(item));
		onAlgorithmOutputChanged();
	}

	void MeasuringController::onAlgorithmOutputChanged()
	{
		DisplayWidgetMulti* views = display();
		if (!views)
			return;
		clearAnnotations();
		const std::vector<Eigen::Vector3d> points = m_measuring->resultPoints();
		// Taken from the algorithm and not from the combo box, whose selection may have changed
		// since the run. The point count is tested with it, so an empty result draws nothing.
		const int mode = m_measuring->mode();
		if ((mode == Measuring::Rectangle && points.size() == 4) || (mode == Measuring::Cube && points.size() == 8))
		{
			for (const Eigen::Vector3d& p : points)
			{
				auto* point = new GlPoint();
				point->setLabelVisible(false);
				point->setColor(Eigen::Vector3d(1.0, 0.0, 1.0));
				point->setPoint(p);
				m_points.push_back(std::make_unique<InteractiveObject>(point, nullptr, true));
				addAnnotation(point);
			}
			const bool rectangle = mode == Measuring::Rectangle;
			const int count = rectangle ? 4 : 12;
			double sum = 0.0, sumSquares = 0.0;
			for (int e = 0; e < count; ++e)
			{
				const auto& edge = rectangle ? RectangleEdges[e] : CubeEdges[e];
				const Eigen::Vector3d& a = points[size_t(edge[0])];
				const Eigen::Vector3d& b = points[size_t(edge[1])];
				auto* line = new GlLine(a, b);
				line->setLabelVisible(true);
				m_lines.push_back(std::make_unique<InteractiveObject>(line, nullptr, true));
				addAnnotation(line);
				const double length = (b - a).norm();
				sum += length;
				sumSquares += length * length;
				QV_LOG(Log::Results, "", "Line " + text(e + 1) + ": " + text(length) + " mm");
			}
			// For edges of 3, 4, 3 and 4 mm the sum is 14 and the squares add up to 50, so the
			// mean is 3.5 and the deviation sqrt(12.5 - 12.25) = 0.5.
			const double mean = sum / count;
			// The population form; rounding can make the difference slightly negative.
			const double deviation = std::sqrt(std::max(0.0, sumSquares / count - mean * mean));
			QV_LOG(Log::Results, "", "Mean length: " + text(mean));
			QV_LOG(Log::Results, "", "Std length: " + text(deviation));
		}
		else if (mode >= Measuring::CircleOutwards && mode <= Measuring::CircleBoth && points.size() == 2)
		{
			// The second point is no position: its x holds the radius.
			const double r = points[1].x();
			auto* circle = new GlCircle(points[0], r);
			circle->setLabelVisible(true);
			circle->setAxes(Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY());
			m_circle = std::make_unique<InteractiveObject>(circle, nullptr, true);
			addAnnotation(circle);
			QV_LOG(Log::Results, "", "Circle center " + text(points[0].x()) + " " + text(points[0].y()) + ", radius " +
										 text(r) + " mm (diameter " + text(2.0 * r) + " mm)");
		}
		views->update();
	}

	void MeasuringController::onSelectedDataChanged(const DataList& data)
	{
		// The drawing is only hidden, not removed, so it returns when a selection touches the
		// inputs again.
		const bool visible = selectionTouches(data, m_algorithm->inputs());
		for (auto* list : {&m_points, &m_lines})
			for (auto& object : *list)
				object->glObject()->setVisible(visible);
		if (m_circle)
			m_circle->glObject()->setVisible(visible);
		if (DisplayWidgetMulti* views = display())
			views->update();
	}

	void MeasuringController::clearAnnotations()
	{
		// Each object leaves the views before its owner is destroyed, or the views would keep
		// dangling pointers. A circle still being placed is held separately and is not touched
		// here.
		for (auto* list : {&m_points, &m_lines})
		{
			for (auto& object : *list)
				removeAnnotation(object->glObject());
			list->clear();
		}
		if (m_circle)
			removeAnnotation(m_circle->glObject());
		m_circle.reset();
	}
}
