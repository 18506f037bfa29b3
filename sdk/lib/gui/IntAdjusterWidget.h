#pragma once
// An integer control of a spin box beside a slider, kept in step, with one value-changed signal.

#include <QWidget>

class QSlider;
class QSpinBox;

namespace Quorvane
{
	class IntAdjusterWidget : public QWidget
	{
		Q_OBJECT

	public:
		IntAdjusterWidget(int minimum, int maximum, int step, QWidget* parent = nullptr);

		QSpinBox* spinBox() const { return m_spinBox; }
		QSlider* slider() const { return m_slider; }
		int value() const;
		/// Clamped to the range; emits valueChanged when the value changes.
		void setValue(int value);

	signals:
		void valueChanged(int value);

	private:
		QSpinBox* m_spinBox;
		QSlider* m_slider;
	};
}
