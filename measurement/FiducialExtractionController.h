#pragma once
// The panel of FiducialExtractionAlgorithm: detection settings, a seed click for a local
// detection, the extraction on a worker thread under a modal busy dialog, and the fiducial list
// with circle overlays, a point-cloud overlay, editing, text-file import and export and export
// as point annotations.

#include "measurement/FiducialExtractionAlgorithm.h"
#include "sdk/lib/algorithm/AlgorithmController.h"
#include "sdk/lib/geometry/PointCloud.h"

#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <utility>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSpinBox;

namespace Quorvane
{
	class GlObject;
	class InteractiveObject;

	class FiducialExtractionController : public QWidget, public AlgorithmController
	{
		Q_OBJECT
	public:
		explicit FiducialExtractionController(FiducialExtractionAlgorithm* algorithm);
		~FiducialExtractionController() override;

		void init() override;
		QWidget* widget() override { return this; }
		/// Takes the algorithm's fiducials over, once per run and on the GUI thread only.
		void onAlgorithmOutputChanged() override;
		void onSelectedDataChanged(const DataList& data) override;
		bool eventFilter(QObject* watched, QEvent* event) override;

		/// The one way a fiducial enters the panel: list entry, circle overlay and point.
		void addFiducial(const FiducialExtractionAlgorithm::Fiducial& fiducial);
		/// Adds many fiducials in their order as addFiducial does, in time and memory linear in
		/// their number (the point cloud and its overlay are set once).
		void addFiducials(const std::vector<FiducialExtractionAlgorithm::Fiducial>& fiducials);
		void clear();

		/// Centres by fiducial id, and the ids in list order.
		const std::map<int, Eigen::Vector3d>& centers() const { return m_centers; }
		std::vector<int> listedIds() const;
		const PointCloud& pointCloud() const { return m_pointCloud; }
		/// The circle overlay of a fiducial, or null.
		InteractiveObject* circle(int id) const;
		/// The seed point being placed during a local extraction, or null.
		InteractiveObject* seedPoint() const { return m_seed.get(); }
		/// Whether an extraction (seed wait or worker) is in progress.
		bool isRunning() const { return m_running; }

	public slots:
		void compute();
		void onClearFiducials();
		void onSortFiducials();
		void onExportFiducialsToFile();
		void onExportFiducialsAsLabels();
		void onImportFiducialsFromFile();
		void onDeleteFiducials();
		void onFiducialSelectionChanged();
		void onCenterOnFiducial(QListWidgetItem* item);
		void onMoveFiducialsDown();
		void onMoveFiducialsUp();

	private:
		void buildForm();
		void readFieldsFromAlgorithm();
		void writeSettingsToAlgorithm(bool global, const Eigen::Vector3d& seed);
		/// Waits for the seed click; false when it was cancelled or the panel went away.
		bool waitForSeed(Eigen::Vector3d& seed);
		void renumber();
		void redraw();
		void updatePointCloudOverlay();
		std::vector<QListWidgetItem*> chosenItems() const;
		/// First and last selected row, or nothing without a selection.
		std::optional<std::pair<int, int>> selectedRows() const;
		SharedImageSet* inputVolume() const;
		void addToViews(GlObject* object);
		void removeFromViews(GlObject* object);
		/// Takes the circles of these ids out of the views and deletes them, one pass per view.
		void removeCircles(const std::vector<int>& ids);

		FiducialExtractionAlgorithm* m_fiducialAlgorithm;
		std::map<int, Eigen::Vector3d> m_centers;
		std::map<int, std::unique_ptr<InteractiveObject>> m_circles;
		std::unique_ptr<InteractiveObject> m_pointCloudOverlay;
		PointCloud m_pointCloud;
		std::unique_ptr<InteractiveObject> m_seed;
		int m_nextId = 0;
		bool m_running = false;
		bool m_cancelSeed = false;
		/// Set by the destructor so that a wait in progress ends without touching the panel.
		std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
		/// Whether the worker of the run in progress has finished; shared with that worker.
		std::shared_ptr<std::atomic<bool>> m_workerDone;

		QComboBox* m_mode = nullptr;
		QSpinBox* m_sliceStep = nullptr;
		QDoubleSpinBox* m_roi = nullptr;
		QDoubleSpinBox* m_minContrast = nullptr;
		QCheckBox* m_fixedDiameter = nullptr;
		QLabel* m_diameterLabel = nullptr;
		QDoubleSpinBox* m_diameter = nullptr;
		QDoubleSpinBox* m_minCoverage = nullptr;
		QDoubleSpinBox* m_scoreThreshold = nullptr;
		QCheckBox* m_globalDetection = nullptr;
		QCheckBox* m_detectOnSlice = nullptr;
		QListWidget* m_list = nullptr;
		QPushButton* m_compute = nullptr;
	};
}
