/*
 * Couples a spin box and a slider that share the same range. The spin box holds the value and is
 * the sole source of valueChanged. Slider moves and setValue() both pass through it.
 */
#include "sdk/lib/gui/IntAdjusterWidget.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

namespace Quorvane
{
	IntAdjusterWidget::IntAdjusterWidget(int minimum, int maximum, int step, QWidget* parent)
		: QWidget(parent)
		, m_spinBox(new QSpinBox(this))
		, m_slider(new QSlider(Qt::Horizontal, this))
	{
		m_spinBox->setRange(minimum, maximum);
		m_spinBox->setSingleStep(step);
		m_slider->setRange(minimum, maximum);
		m_slider->setSingleStep(step);
		auto* layout = new QHBoxLayout(this);
		layout->setContentsMargins(0, 0, 0, 0);
		layout->addWidget(m_slider, 1);
		layout->addWidget(m_spinBox);
		// Connected after the ranges are set, so a minimum of 5, which lifts the initial 0, emits
		// nothing during construction.
		connect(m_spinBox, qOverload<int>(&QSpinBox::valueChanged), this,
				[this](int value)
				{
					const QSignalBlocker blocker(m_slider);
					m_slider->setValue(value);
					emit valueChanged(value);
				});
		connect(m_slider, &QSlider::valueChanged, m_spinBox, &QSpinBox::setValue);
	}

	int IntAdjusterWidget::value() const
	{
		return m_spinBox->value();
	}

	void IntAdjusterWidget::setValue(int value)
	{
		m_spinBox->setValue(value);
	}
}
