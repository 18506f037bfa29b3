/*
 * Couples a spin box, which holds the value, to a slider that counts whole steps from the minimum.
 * Slider moves go through the spin box, so valueChanged is emitted from one place. setValue()
 * takes the same path.
 */
#include "sdk/lib/gui/DoubleAdjusterWidget.h"

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace Quorvane
{
	DoubleAdjusterWidget::DoubleAdjusterWidget(double minimum, double maximum, double step, const QString& suffix,
											   QWidget* parent)
		: QWidget(parent)
		, m_spinBox(new QDoubleSpinBox(this))
		, m_slider(new QSlider(Qt::Horizontal, this))
		, m_minimum(minimum)
		, m_step(step > 0.0 ? step : 0.01)
	{
		// A step of 0.01 gives 2 decimals and a step of 5 gives 0. The 1e-9 keeps rounding error
		// in the logarithm from adding a decimal.
		const int decimals = std::max(0, int(std::ceil(-std::log10(m_step) - 1e-9)));
		m_spinBox->setDecimals(decimals);
		m_spinBox->setRange(minimum, maximum);
		m_spinBox->setSingleStep(m_step);
		if (!suffix.isEmpty())
			m_spinBox->setSuffix(" " + suffix);
		m_slider->setRange(0, int(std::lround((maximum - minimum) / m_step)));
		auto* layout = new QHBoxLayout(this);
		layout->setContentsMargins(0, 0, 0, 0);
		layout->addWidget(m_slider, 1);
		layout->addWidget(m_spinBox);
		connect(m_spinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double v) {
			// Keeps typed values between steps: from minimum 0 with step 0.05, 0.12 puts the
			// slider at 2, which would otherwise write back 0.10.
			const QSignalBlocker blocker(m_slider);
			m_slider->setValue(int(std::lround((v - m_minimum) / m_step)));
			emit valueChanged(v);
		});
		connect(m_slider, &QSlider::valueChanged, this, [this](int position) { m_spinBox->setValue(m_minimum + position * m_step); });
	}

	double DoubleAdjusterWidget::value() const
	{
		return m_spinBox->value();
	}

	void DoubleAdjusterWidget::setValue(double value)
	{
		m_spinBox->setValue(value);
	}
}
