#pragma once
// A colour chooser: red, green and blue (and optionally opacity) sliders with a swatch, and one
// colour-changed signal.

#include <QColor>
#include <QWidget>

#include <array>

class QSlider;
class QLabel;

namespace Quorvane
{
	class ColorPickerWidget : public QWidget
	{
		Q_OBJECT
	public:
		explicit ColorPickerWidget(QWidget* parent = nullptr);
		QColor color() const { return m_color; }
		/// Shows the colour without emitting colorChanged.
		void setColor(const QColor& color);
		void showOpacitySlider(bool show);
		/// The sliders of red, green, blue and opacity.
		QSlider* slider(int channel) const { return m_sliders[std::size_t(channel)]; }

	signals:
		void colorChanged(const QColor& color);

	private:
		void onSliderMoved();
		void updateSwatch();

		QColor m_color = Qt::white;
		std::array<QSlider*, 4> m_sliders{};
		QLabel* m_swatch;
	};
}
