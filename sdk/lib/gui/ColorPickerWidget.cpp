/*
 * Keeps one colour in step with four sliders and a swatch. A slider move rebuilds the colour from
 * all four sliders, repaints the swatch and emits colorChanged. setColor() runs the other way,
 * from the colour to the sliders and the swatch.
 */
#include "sdk/lib/gui/ColorPickerWidget.h"

#include <QFormLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

namespace Quorvane
{
	ColorPickerWidget::ColorPickerWidget(QWidget* parent)
		: QWidget(parent)
		, m_swatch(new QLabel(this))
	{
		auto* layout = new QFormLayout(this);
		m_swatch->setMinimumSize(48, 16);
		m_swatch->setAutoFillBackground(true);
		layout->addRow(m_swatch);
		const char* names[4] = {"R", "G", "B", "A"};
		for (int c = 0; c < 4; ++c)
		{
			auto* slider = new QSlider(Qt::Horizontal, this);
			slider->setRange(0, 255);
			m_sliders[std::size_t(c)] = slider;
			layout->addRow(names[c], slider);
			connect(slider, &QSlider::valueChanged, this, &ColorPickerWidget::onSliderMoved);
		}
		setColor(m_color);
	}

	void ColorPickerWidget::setColor(const QColor& color)
	{
		// An invalid colour is replaced by opaque white, so color() stays valid.
		m_color = color.isValid() ? color : QColor(Qt::white);
		const int values[4] = {m_color.red(), m_color.green(), m_color.blue(), m_color.alpha()};
		for (int c = 0; c < 4; ++c)
		{
			// Unblocked, each setValue() could run onSliderMoved() and emit a mix of new and old
			// channels.
			const QSignalBlocker blocker(m_sliders[std::size_t(c)]);
			m_sliders[std::size_t(c)]->setValue(values[c]);
		}
		updateSwatch();
	}

	void ColorPickerWidget::showOpacitySlider(bool show)
	{
		auto* layout = static_cast<QFormLayout*>(this->layout());
		// Hiding keeps the slider's value, which onSliderMoved() still uses as alpha.
		m_sliders[3]->setVisible(show);
		if (QWidget* label = layout->labelForField(m_sliders[3]))
			label->setVisible(show);
	}

	void ColorPickerWidget::onSliderMoved()
	{
		m_color = QColor(m_sliders[0]->value(), m_sliders[1]->value(), m_sliders[2]->value(), m_sliders[3]->value());
		updateSwatch();
		emit colorChanged(m_color);
	}

	void ColorPickerWidget::updateSwatch()
	{
		QPalette palette = m_swatch->palette();
		// Alpha is left out, so the swatch stays opaque even at opacity 0.
		palette.setColor(QPalette::Window, QColor(m_color.red(), m_color.green(), m_color.blue()));
		m_swatch->setPalette(palette);
	}
}
