#pragma once
// A floating-point control of a spin box beside a slider, kept in step, with one value-changed
// signal.

#include <QString>
#include <QWidget>

class QDoubleSpinBox;
class QSlider;

namespace Quorvane
{
	class DoubleAdjusterWidget : public QWidget
	{
		Q_OBJECT
	public:
		DoubleAdjusterWidget(double minimum, double maximum, double step, const QString& suffix = {},
							 QWidget* parent = nullptr);
		QDoubleSpinBox* spinBox() const { return m_spinBox; }
		QSlider* slider() const { return m_slider; }
		double value() const;
		/// Clamped to the range; emits valueChanged when the value changes.
		void setValue(double value);

	signals:
		void valueChanged(double value);

	private:
		QDoubleSpinBox* m_spinBox;
		QSlider* m_slider;
		double m_minimum;
		double m_step;
	};
}
