/*
 * Redraws the fitted structure and keeps one slider per marker in step with its measuring line.
 * onCompute() clears the old drawing, then fills the marker, axis and contour lists by index from
 * the algorithm's structure; later slider moves go to onSliderMove(), which asks the structure for
 * new end points. The controller owns the drawn objects while the views get raw pointers, so
 * clearDisplay() takes objects out of the views before it frees them, for a redraw as well as in
 * the destructor.
 */
#include "measurement/FitShapeController.h"

#include "measurement/FitShapeAlgorithm.h"
#include "measurement/GlEllipseSection.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlLine.h"
#include "sdk/gl/GlSpline.h"

#include <QSlider>
#include <QVBoxLayout>

namespace Quorvane
{
	FitShapeController::MarkerSlider::MarkerSlider(QSlider* s, std::unique_ptr<GlLine> l, bool i)
		: slider(s)
		, invert(i)
		, line(std::move(l))
	{
	}

	// Defaulted here, where GlLine is a complete type; the header only declares it, and unique_ptr
	// needs the full type to delete a line.
	FitShapeController::MarkerSlider::MarkerSlider(MarkerSlider&&) noexcept = default;
	FitShapeController::MarkerSlider& FitShapeController::MarkerSlider::operator=(MarkerSlider&&) noexcept = default;
	FitShapeController::MarkerSlider::~MarkerSlider() = default;

	void FitShapeController::MarkerSlider::setVisible(bool visible) const
	{
		// A moved-from marker has lost its line but still holds a copy of the slider pointer, so
		// without a line the slider is left alone too.
		if (!line)
			return;
		line->setVisible(visible);
		slider->setVisible(visible);
	}

	bool FitShapeController::MarkerSlider::visible() const
	{
		return line && line->visible();
	}

	FitShapeController::FitShapeController(FitShapeAlgorithm* algorithm)
		: DefaultAlgorithmController(algorithm, QString(), false, false)
		, m_fitAlgorithm(algorithm)
	{
	}

	FitShapeController::~FitShapeController()
	{
		clearDisplay();
	}

	void FitShapeController::init()
	{
		DefaultAlgorithmController::init();
	}

	void FitShapeController::onParameterChanged(const std::string& key, const std::string& text)
	{
		DefaultAlgorithmController::onParameterChanged(key, text);
	}

	void FitShapeController::addToView(GlObject* object)
	{
		if (DisplayWidgetMulti* views = display())
			views->addObject(object, GUI::View::View2D);
	}

	void FitShapeController::removeFromView(GlObject* object)
	{
		if (DisplayWidgetMulti* views = display())
			views->removeObject(object);
	}

	void FitShapeController::onCompute()
	{
		DefaultAlgorithmController::onCompute();
		if (m_fitAlgorithm->status() != Algorithm::Success)
			return;
		const Seg::SegmentedStructure* structure = m_fitAlgorithm->structure();
		if (!structure)
			return;
		// Empties the lists as well, so that the index i in the loops below is the position of the
		// object just added.
		clearDisplay();
		for (int i = 0; i < structure->numMarkers(); ++i)
		{
			addMarkers(Eigen::Vector3d(0.0, 0.6, 0.756), false);
			// A new slider already stands at 0, so this call emits no valueChanged; the direct
			// onSliderMove() call is what gives the line its first end points.
			m_sliders[size_t(i)].slider->setValue(0);
			onSliderMove(i, 0);
		}
		for (int i = 0; i < structure->numAxes(); ++i)
		{
			addAxis(Eigen::Vector3d(0.992, 0.847, 0.207), true);
			const Seg::Segment axis = structure->axis(i);
			m_axes[size_t(i)]->setPoints(axis.first, axis.second);
		}
		for (int i = 0; i < structure->numContours(); ++i)
		{
			addContour(Eigen::Vector3d(0.898, 0.223, 0.207), true);
			m_contours[size_t(i)]->setPoints(structure->contour(i));
		}
		if (const auto* ellipse = dynamic_cast<const Seg::SegmentedEllipseStructure*>(structure))
		{
			const auto& reference = ellipse->reference();
			m_section = std::make_unique<GlEllipseSection>(reference.ellipse(), float(reference.lowerBound(0)),
														   float(reference.upperBound(0)));
			m_section->setColor(Eigen::Vector4d(0.992, 0.847, 0.207, 1.0));
			m_section->setLineWidth(2.0);
			addToView(m_section.get());
		}
		if (DisplayWidgetMulti* views = display())
			views->update();
	}

	void FitShapeController::addAxis(const Eigen::Vector3d& color, bool option)
	{
		auto line = std::make_unique<GlLine>();
		line->setColor(color);
		line->setVisible(true);
		line->setLabelVisible(option);
		addToView(line.get());
		m_axes.push_back(std::move(line));
	}

	void FitShapeController::addMarkers(const Eigen::Vector3d& color, bool invert)
	{
		auto* slider = new QSlider(Qt::Horizontal, this);
		slider->setObjectName(QString("markerSlider%1").arg(m_sliders.size()));
		slider->setRange(-1000, 1000);
		slider->show();
		// The position this marker is about to take in m_sliders. The lambda keeps it by value, so
		// entries must not be removed singly. With the slider as context object, the connection
		// ends when the slider is deleted.
		const int index = int(m_sliders.size());
		connect(slider, &QSlider::valueChanged, slider, [this, index](int value) { onSliderMove(index, value); });
		layout()->addWidget(slider);
		auto line = std::make_unique<GlLine>();
		line->setColor(color);
		addToView(line.get());
		m_sliders.emplace_back(slider, std::move(line), invert);
	}

	void FitShapeController::addContour(const Eigen::Vector3d& color, bool closed)
	{
		auto spline = std::make_unique<GlSpline>();
		spline->setClosed(closed);
		spline->setColor(color);
		addToView(spline.get());
		m_contours.push_back(std::move(spline));
	}

	void FitShapeController::onSliderMove(int index, int value)
	{
		const Seg::SegmentedStructure* structure = m_fitAlgorithm->structure();
		// Sliders of an earlier drawing may outlive the structure they were made for: a later fit
		// that failed keeps the drawing but may have fewer markers.
		if (!structure || !structure->isOk() || index < 0 || index >= structure->numMarkers() ||
			size_t(index) >= m_sliders.size())
			return;
		const MarkerSlider& marker = m_sliders[size_t(index)];
		// Together with the division below this maps -1000..1000 to -1..1: a value of 250 gives
		// 0.25, or -0.25 on an inverted marker.
		const double v = marker.invert ? -value : value;
		const Seg::Segment ends = structure->markers(index, v / 1000.0);
		marker.line->setPoints(ends.first, ends.second);
		if (DisplayWidgetMulti* views = display())
			views->update();
	}

	void FitShapeController::clearDisplay()
	{
		if (m_section)
			removeFromView(m_section.get());
		for (auto& spline : m_contours)
			removeFromView(spline.get());
		for (auto& line : m_axes)
			removeFromView(line.get());
		for (MarkerSlider& marker : m_sliders)
		{
			// The slider is a child of this panel; deleting it here also takes it off the parent's
			// child list, so Qt does not delete it a second time.
			layout()->removeWidget(marker.slider);
			delete marker.slider;
			removeFromView(marker.line.get());
		}
		m_section.reset();
		m_contours.clear();
		m_axes.clear();
		m_sliders.clear();
	}
}
