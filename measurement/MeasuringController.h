#pragma once
// The panel of the platform's Measuring algorithm: mode, minimum gradient and inlier threshold,
// an optional hand-placed initial circle, and the measured corners, edges or circle shown as
// annotations with their lengths logged.

#include "sdk/lib/algorithm/AlgorithmController.h"

#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QPushButton;

namespace Quorvane
{
	class InteractiveObject;
	class Measuring;
	class GlObject;

	class MeasuringController : public QWidget, public AlgorithmController
	{
		Q_OBJECT
	public:
		/// The box value reaches the algorithm scaled by this factor (one 16-bit unit).
		static constexpr double ContrastScale = 1.0 / 65536.0;

		explicit MeasuringController(Measuring* algorithm);
		~MeasuringController() override;

		void init() override;
		QWidget* widget() override { return this; }
		void onAlgorithmOutputChanged() override;
		void onSelectedDataChanged(const DataList& data) override;
		void clearAnnotations();

		const std::vector<std::unique_ptr<InteractiveObject>>& cornerPoints() const { return m_points; }
		const std::vector<std::unique_ptr<InteractiveObject>>& edgeLines() const { return m_lines; }
		InteractiveObject* resultCircle() const { return m_circle.get(); }
		/// The circle being placed by hand during `compute`, or null.
		InteractiveObject* initialCircle() const { return m_initialCircle.get(); }

	public slots:
		void compute();

	private:
		void addAnnotation(GlObject* object);
		void removeAnnotation(GlObject* object);
		bool waitForInitialCircle();

		Measuring* m_measuring;
		bool m_oneSlice = false;
		std::vector<std::unique_ptr<InteractiveObject>> m_points;
		std::vector<std::unique_ptr<InteractiveObject>> m_lines;
		std::unique_ptr<InteractiveObject> m_circle;
		std::unique_ptr<InteractiveObject> m_initialCircle;
		std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
		bool m_waiting = false;
		bool m_cancelWait = false;

		QComboBox* m_mode = nullptr;
		QDoubleSpinBox* m_contrast = nullptr;
		QDoubleSpinBox* m_inlierThreshold = nullptr;
		QCheckBox* m_refine = nullptr;
		QCheckBox* m_showGradient = nullptr;
		QPushButton* m_compute = nullptr;
	};
}
