#pragma once
// The panel of FitShapeAlgorithm: the generic parameter panel that, after each successful fit,
// draws the structure in the first 2D view (axes, contours, the fitted ellipse section) and adds
// one slider per marker that moves a measuring line across the structure.

#include "sdk/lib/algorithm/DefaultAlgorithmController.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

class QSlider;

namespace Quorvane
{
	class FitShapeAlgorithm;
	class GlEllipseSection;
	class GlLine;
	class GlObject;
	class GlSpline;

	class FitShapeController : public DefaultAlgorithmController
	{
		Q_OBJECT
	public:
		struct MarkerSlider
		{
			MarkerSlider(QSlider* slider, std::unique_ptr<GlLine> line, bool invert);
			MarkerSlider(MarkerSlider&&) noexcept;
			MarkerSlider& operator=(MarkerSlider&&) noexcept;
			~MarkerSlider();
			void setVisible(bool visible) const;
			bool visible() const;

			QSlider* slider;
			bool invert;
			std::unique_ptr<GlLine> line;
		};

		explicit FitShapeController(FitShapeAlgorithm* algorithm);
		~FitShapeController() override;

		void init() override;
		void onCompute() override;

		void addAxis(const Eigen::Vector3d& color, bool option);
		void addMarkers(const Eigen::Vector3d& color, bool invert);
		void addContour(const Eigen::Vector3d& color, bool closed);
		void onSliderMove(int index, int value);
		void clearDisplay();

		const std::vector<std::unique_ptr<GlLine>>& axisLines() const { return m_axes; }
		const std::vector<MarkerSlider>& markerSliders() const { return m_sliders; }
		const std::vector<std::unique_ptr<GlSpline>>& contourSplines() const { return m_contours; }
		const GlEllipseSection* ellipseSection() const { return m_section.get(); }

	public slots:
		void onParameterChanged(const std::string& key, const std::string& text) override;

	private:
		void addToView(GlObject* object);
		void removeFromView(GlObject* object);

		FitShapeAlgorithm* m_fitAlgorithm;
		std::unique_ptr<GlEllipseSection> m_section;
		std::vector<std::unique_ptr<GlLine>> m_axes;
		std::vector<MarkerSlider> m_sliders;
		std::vector<std::unique_ptr<GlSpline>> m_contours;
	};
}
