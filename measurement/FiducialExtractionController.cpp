/*
 * Drives the marker panel: a press of the button copies the form into the algorithm, runs it on a
 * pool thread behind a progress dialog, and turns the result into list rows, circles and one point
 * cloud. A row, its centre and its circle are tied by an id, so rows can be reordered without
 * touching the other two. The waits for the seed point and for the worker process events, so the
 * panel may be deleted in the middle of them; code after such a wait checks for that before it
 * uses a member. Deleting, importing and exporting work on the same id tables.
 */
#include "measurement/FiducialExtractionController.h"

#include "measurement/FiducialFile.h"
#include "measurement/PanelSupport.h"
#include "sdk/core/Log.h"
#include "sdk/core/StringUtils.h"
#include "sdk/core/Timer.h"
#include "sdk/gl/AnnotationModel.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlCircle.h"
#include "sdk/gl/GlPoint.h"
#include "sdk/gl/GlPointCloud.h"
#include "sdk/gl/InteractiveObject.h"
#include "sdk/gl/PointBasedAnnotationManipulator.h"
#include "sdk/lib/gui/Dialogs.h"
#include "sdk/lib/gui/MainWindowBase.h"
#include "sdk/lib/gui/QtHelpers.h"
#include "sdk/lib/image/SharedImageSet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace Quorvane
{
	namespace
	{
		// Item data role holding the fiducial's id. Captions and row numbers change on sorting and
		// deleting, so the id is the link from a row to m_centers and m_circles.
		constexpr int IdRole = Qt::UserRole + 1;

		// The range and decimals also act on values set later: QDoubleSpinBox clamps to the range
		// and rounds to the decimals, so with two decimals 0.123 is kept as 0.12.
		QDoubleSpinBox* doubleBox(QWidget* parent, const char* name, double lo, double hi, int decimals, double step,
								  const QString& suffix = QString())
		{
			auto* box = new QDoubleSpinBox(parent);
			box->setObjectName(name);
			box->setRange(lo, hi);
			box->setDecimals(decimals);
			box->setSingleStep(step);
			box->setSuffix(suffix);
			return box;
		}

		/// Six significant digits with a point before the fraction, whatever the global locale.
		std::string text(double value) { return String::general(value, 6); }
	}

	// The form must exist first, since the buttons are looked up by the object names that
	// buildForm gives them. Renaming one there without changing it here makes findChild return
	// null and leaves that button unconnected.
	FiducialExtractionController::FiducialExtractionController(FiducialExtractionAlgorithm* algorithm)
		: AlgorithmController(algorithm)
		, m_fiducialAlgorithm(algorithm)
	{
		buildForm();
		readFieldsFromAlgorithm();
		connect(m_compute, &QPushButton::clicked, this, &FiducialExtractionController::compute);
		connect(findChild<QPushButton*>("pushButtonClearFiducials"), &QPushButton::clicked, this,
				&FiducialExtractionController::onClearFiducials);
		connect(findChild<QPushButton*>("pushButtonSortFiducials"), &QPushButton::clicked, this,
				&FiducialExtractionController::onSortFiducials);
		connect(findChild<QPushButton*>("pushButtonDeleteFiducials"), &QPushButton::clicked, this,
				&FiducialExtractionController::onDeleteFiducials);
		connect(findChild<QPushButton*>("pushButtonMoveFiducialsDown"), &QPushButton::clicked, this,
				&FiducialExtractionController::onMoveFiducialsDown);
		connect(findChild<QPushButton*>("pushButtonMoveFiducialsUp"), &QPushButton::clicked, this,
				&FiducialExtractionController::onMoveFiducialsUp);
		connect(findChild<QPushButton*>("pushButtonExportFiducialsToFile"), &QPushButton::clicked, this,
				&FiducialExtractionController::onExportFiducialsToFile);
		connect(findChild<QPushButton*>("pushButtonExportFiducialsAsLabels"), &QPushButton::clicked, this,
				&FiducialExtractionController::onExportFiducialsAsLabels);
		connect(findChild<QPushButton*>("pushButtonImportFiducialsFromFile"), &QPushButton::clicked, this,
				&FiducialExtractionController::onImportFiducialsFromFile);
		connect(m_list, &QListWidget::itemSelectionChanged, this, &FiducialExtractionController::onFiducialSelectionChanged);
		connect(m_list, &QListWidget::itemDoubleClicked, this, &FiducialExtractionController::onCenterOnFiducial);
		m_list->installEventFilter(this);
	}

	// The alive flag is cleared first because compute or waitForSeed may be further down the call
	// stack, waiting in an event loop; they hold their own copy of the pointer and return once
	// they see false.
	FiducialExtractionController::~FiducialExtractionController()
	{
		*m_alive = false;
		// A worker still running uses the algorithm, which the host deletes after this panel.
		if (m_workerDone)
		{
			// abort only asks for a stop, so the loop below waits until the worker has set its
			// flag. That wait blocks the GUI thread for as long as the algorithm takes to reach
			// its next check.
			m_fiducialAlgorithm->abort();
			while (!m_workerDone->load())
				QThread::msleep(1);
		}
		if (m_seed)
			removeFromViews(m_seed->glObject());
		// Views are told to drop each object while its InteractiveObject still exists; the overlay
		// goes last because clear still empties it.
		clear();
		if (m_pointCloudOverlay)
			removeFromViews(m_pointCloudOverlay->glObject());
		m_pointCloudOverlay.reset();
		redraw();
	}

	// Builds the form in code. The fields get their values afterwards from
	// readFieldsFromAlgorithm, and the object names set here are what the constructor searches
	// for.
	void FiducialExtractionController::buildForm()
	{
		setObjectName("FiducialExtractionWidget");
		setWindowTitle("Fiducial Extraction");
		resize(266, 450);
		auto* outer = new QGridLayout(this);
		outer->setContentsMargins(0, 0, 0, 0);
		auto* container = new QWidget(this);
		container->setObjectName("widget");
		container->setProperty("expandable", true);
		outer->addWidget(container, 0, 0);
		auto* column = new QVBoxLayout(container);

		auto* placeholder = new QWidget(container);
		placeholder->setObjectName("widgetMinGradient");
		new QHBoxLayout(placeholder);
		placeholder->layout()->setContentsMargins(0, 0, 0, 0);
		column->addWidget(placeholder);

		auto* grid = new QGridLayout();
		m_mode = new QComboBox(container);
		m_mode->setObjectName("comboBoxMode");
		m_mode->addItems({"3D", "2D"});
		m_sliceStep = new QSpinBox(container);
		m_sliceStep->setObjectName("spinBoxSliceStep");
		m_sliceStep->setRange(1, 20);
		m_roi = doubleBox(container, "doubleSpinBoxROI", 1.0, 10000.0, 2, 1.0, " mm");
		m_minContrast = doubleBox(container, "doubleSpinBoxMinContrast", 0.0, 1.0, 2, 0.05);
		m_fixedDiameter = new QCheckBox("Fixed diameter", container);
		m_fixedDiameter->setObjectName("checkBoxFixedDiameter");
		m_diameter = doubleBox(container, "doubleSpinBoxDiameter", 1.0, 100.0, 2, 0.5, " mm");
		m_minCoverage = doubleBox(container, "doubleSpinBoxMinCoverage", 0.0, 1.0, 2, 0.05);
		m_scoreThreshold = doubleBox(container, "doubleSpinBoxScoreThreshold", 0.0, 1.0, 2, 0.05);
		const std::pair<const char*, QWidget*> rows[] = {{"Mode", m_mode},
														 {"Slice step (3D)", m_sliceStep},
														 {"ROI", m_roi},
														 {"Minimum contrast", m_minContrast},
														 {nullptr, m_fixedDiameter},
														 {"Diameter", m_diameter},
														 {"Minimum coverage", m_minCoverage},
														 {"Score threshold", m_scoreThreshold}};
		int row = 0;
		// The grid has four columns: a label takes the first two and its field the last two, while
		// an entry without a label, the check box, spans all four.
		for (const auto& [label, field] : rows)
		{
			if (!label)
				grid->addWidget(field, row, 0, 1, 4);
			else
			{
				auto* l = new QLabel(label, container);
				l->setBuddy(field);
				// This label is kept so that it can be greyed out together with its field.
				if (field == m_diameter)
					m_diameterLabel = l;
				grid->addWidget(l, row, 0, 1, 2);
				grid->addWidget(field, row, 2, 1, 2);
			}
			++row;
		}
		column->addLayout(grid);

		auto* checks = new QHBoxLayout();
		m_globalDetection = new QCheckBox("Global detection", container);
		m_globalDetection->setObjectName("checkBoxGlobalDetection");
		m_detectOnSlice = new QCheckBox("Only on slice", container);
		m_detectOnSlice->setObjectName("checkBoxDetectOnSlice");
		checks->addWidget(m_globalDetection);
		checks->addWidget(m_detectOnSlice);
		column->addLayout(checks);

		m_list = new QListWidget(container);
		m_list->setObjectName("listWidgetFiducials");
		// The move buttons treat the selection as one unbroken block of rows, so selectedRows and
		// both move methods depend on this mode.
		m_list->setSelectionMode(QAbstractItemView::ContiguousSelection);
		column->addWidget(m_list);

		auto button = [&](const char* name, const QString& label, QLayout* into) {
			auto* b = new QPushButton(label, container);
			b->setObjectName(name);
			into->addWidget(b);
			return b;
		};
		auto* editing = new QHBoxLayout();
		QPushButton* clearButton = button("pushButtonClearFiducials", "Clear", editing);
		clearButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
		clearButton->setMinimumHeight(24);
		button("pushButtonSortFiducials", "Sort", editing);
		struct IconButton
		{
			const char* name;
			const char* icon;
			QStyle::StandardPixmap fallback;
			const char* tip;
		};
		for (const IconButton& b : {IconButton{"pushButtonDeleteFiducials", ":/Delete.png", QStyle::SP_TrashIcon, "Delete"},
									IconButton{"pushButtonMoveFiducialsDown", ":/ArrowDown.png", QStyle::SP_ArrowDown, "Move down"},
									IconButton{"pushButtonMoveFiducialsUp", ":/ArrowUp.png", QStyle::SP_ArrowUp, "Move up"}})
		{
			QPushButton* pushButton = button(b.name, QString(), editing);
			// The host's icons when it has them, the style's otherwise.
			const QIcon icon(b.icon);
			pushButton->setIcon(icon.availableSizes().isEmpty() ? style()->standardIcon(b.fallback) : icon);
			pushButton->setToolTip(b.tip);
			pushButton->setFixedSize(24, 24);
		}
		column->addLayout(editing);
		auto* exporting = new QHBoxLayout();
		button("pushButtonExportFiducialsToFile", "Export to file", exporting);
		button("pushButtonExportFiducialsAsLabels", "Export as labels", exporting);
		column->addLayout(exporting);
		button("pushButtonImportFiducialsFromFile", "Import from file", column);
		m_compute = button("pushButtonCompute", "Extract fiducials", column);
		m_compute->setDefault(true);

		// Without a fixed diameter there is no template for the global detection.
		for (QWidget* w : std::initializer_list<QWidget*>{m_globalDetection, m_diameter, m_diameterLabel})
			connect(m_fixedDiameter, &QCheckBox::toggled, w, &QWidget::setEnabled);
	}

	// Values pass through the widgets' ranges and decimals, and writeSettingsToAlgorithm later
	// writes back what the widgets hold. A value outside a field's range is therefore replaced by
	// the clamped one at the next run.
	void FiducialExtractionController::readFieldsFromAlgorithm()
	{
		const FiducialExtractionAlgorithm& a = *m_fiducialAlgorithm;
		// The combo box lists 3D first, so index 0 stands for ThreeDimensional, whose enum value
		// is 1. The index must not be cast to the enum; writeSettingsToAlgorithm does the reverse
		// mapping.
		m_mode->setCurrentIndex(a.mode() == FiducialExtractionAlgorithm::ThreeDimensional ? 0 : 1);
		m_sliceStep->setValue(a.sliceStep);
		m_minContrast->setValue(a.contrast);
		m_roi->setValue(a.roiSize);
		m_diameter->setValue(a.diameter);
		m_fixedDiameter->setChecked(a.fixedDiameter);
		m_globalDetection->setChecked(a.globalDetection);
		m_minCoverage->setValue(a.minCoverage);
		m_scoreThreshold->setValue(a.scoreThreshold);
		m_detectOnSlice->setChecked(a.sliceSphere);
		// The toggled signal fires only on a change. If the check box was already unchecked and
		// stays so, nothing is emitted, so the enabled state is set here explicitly.
		for (QWidget* w : std::initializer_list<QWidget*>{m_globalDetection, m_diameter, m_diameterLabel})
			w->setEnabled(a.fixedDiameter);
	}

	// Creates the overlay that shows the centres as one cloud. Until this has run,
	// updatePointCloudOverlay does nothing and the centres are kept only in m_pointCloud and
	// m_centers.
	void FiducialExtractionController::init()
	{
		auto* overlay = new GlPointCloud();
		overlay->setColor(Eigen::Vector3d(1.0, 0.0, 1.0));
		m_pointCloudOverlay = std::make_unique<InteractiveObject>(overlay, nullptr, true);
		addToViews(overlay);
	}

	void FiducialExtractionController::addToViews(GlObject* object)
	{
		if (DisplayWidgetMulti* views = display())
			views->addObject(object);
	}

	void FiducialExtractionController::removeFromViews(GlObject* object)
	{
		if (DisplayWidgetMulti* views = display())
			views->removeObject(object);
	}

	void FiducialExtractionController::redraw()
	{
		if (DisplayWidgetMulti* views = display())
			views->update();
	}

	SharedImageSet* FiducialExtractionController::inputVolume() const
	{
		return m_algorithm->inputs().getImage(Data::VOLUME, Data::NONE);
	}

	// Must run before the worker starts, because these are plain fields that the worker thread
	// reads without a lock. The slice is not set here; compute has stored it already. For a global
	// run the seed is simply zero.
	void FiducialExtractionController::writeSettingsToAlgorithm(bool global, const Eigen::Vector3d& seed)
	{
		FiducialExtractionAlgorithm& a = *m_fiducialAlgorithm;
		a.setMode(m_mode->currentIndex() == 0 ? FiducialExtractionAlgorithm::ThreeDimensional
											  : FiducialExtractionAlgorithm::TwoDimensional);
		a.sliceStep = m_sliceStep->value();
		a.setMinContrast(m_minContrast->value());
		a.point = seed;
		a.roiSize = m_roi->value();
		a.diameter = m_diameter->value();
		a.fixedDiameter = m_fixedDiameter->isChecked();
		a.globalDetection = global;
		a.minCoverage = m_minCoverage->value();
		a.scoreThreshold = m_scoreThreshold->value();
		a.sliceSphere = m_detectOnSlice->isChecked();
	}

	// Lets the user place one point in the views and returns true with its position in `seed`. On
	// cancel or when the panel is deleted it returns false and leaves `seed` unchanged.
	bool FiducialExtractionController::waitForSeed(Eigen::Vector3d& seed)
	{
		auto* point = new GlPoint();
		point->setColor(Eigen::Vector3d(0.0, 1.0, 0.0));
		point->setLabelVisible(false);
		auto* manipulator = new PointBasedAnnotationManipulator(point, PointBasedAnnotationManipulator::Create);
		m_seed = std::make_unique<InteractiveObject>(point, manipulator, true);
		addToViews(point);
		m_cancelSeed = false;
		m_compute->setText("Cancel");
		// Placing ends when the point exists and is no longer being created or dragged; clicking
		// the button again cancels, and a panel deleted meanwhile ends the wait at once.
		const Placement result = waitForPlacement(m_alive, m_cancelSeed, [point, manipulator] {
			return point->numberOfPoints() >= 1 && placingFinished(*manipulator);
		});
		// The destructor has already taken the seed out of the views, and the members are gone, so
		// nothing below may run.
		if (result == Placement::PanelGone)
			return false;
		const bool placed = result == Placement::Placed;
		// The position is read before the reset of m_seed, which holds the point's
		// InteractiveObject.
		if (placed)
			seed = point->point();
		removeFromViews(point);
		m_seed.reset();
		m_compute->setText("Extract fiducials");
		return placed;
	}

	// Starts a run, or cancels the seed placement if one is being awaited. m_running stays set
	// until the worker has finished, because both waits process events and another press of the
	// button could enter this method again.
	void FiducialExtractionController::compute()
	{
		if (m_running)
		{
			// The button reads "Cancel" while the seed is awaited.
			m_cancelSeed = true;
			return;
		}
		// Taken at the press of the button, before the wait for a seed, so scrolling during the
		// placement does not change it. Without a current slice the algorithm keeps its earlier
		// value.
		if (const auto shown = currentSliceIndex(display()))
			m_fiducialAlgorithm->slice = *shown;
		// The check box for global detection stays checked while it is disabled, so the fixed
		// diameter has to be tested as well.
		const bool global = m_fixedDiameter->isChecked() && m_globalDetection->isChecked();
		m_running = true;
		Eigen::Vector3d seed = Eigen::Vector3d::Zero();
		if (!global)
		{
			// A local copy of the shared pointer outlives the panel, so the flag can still be read
			// after `this` has been deleted.
			const std::shared_ptr<bool> alive = m_alive;
			const bool placed = waitForSeed(seed);
			if (!*alive)
				return;
			if (!placed)
			{
				m_running = false;
				return;
			}
		}
		writeSettingsToAlgorithm(global, seed);

		// A child of the panel: it goes with the panel, should the host delete it during the run.
		auto* busy = new QProgressDialog("Extracting fiducials", "Cancel", 0, 0, this, Qt::FramelessWindowHint);
		busy->setWindowTitle("Fiducial extraction");
		busy->setObjectName("topWidget");
		busy->setStyleSheet("QWidget#topWidget { border:2px solid white; }");
		busy->setSizeGripEnabled(false);
		busy->setWindowModality(Qt::WindowModal);
		busy->setMinimumDuration(0);
		busy->show();

		// The flag is shared by the worker, this method and the destructor, and lives until the
		// last of them lets go of it. A set m_workerDone tells the destructor that there is a
		// worker to wait for.
		m_workerDone = std::make_shared<std::atomic<bool>>(false);
		const std::shared_ptr<std::atomic<bool>> done = m_workerDone;
		FiducialExtractionAlgorithm* algorithm = m_fiducialAlgorithm;
		// The task captures the algorithm and the flag but not `this`, so it never touches the
		// panel. Storing the flag must stay its last step: after that the destructor stops waiting
		// and the algorithm may be deleted.
		QtHelpers::runOnThreadPool([algorithm, done] {
			algorithm->run();
			done->store(true);
		});
		const std::shared_ptr<bool> alive = m_alive;
		// Polling with processEvents keeps the progress dialog and its Cancel button responsive.
		// Cancelling does not leave the loop; it only requests the abort, and the loop goes on
		// until the worker reports that it is done.
		while (!done->load())
		{
			if (busy->wasCanceled())
				algorithm->abort();
			Timer::sleep(10);
			QCoreApplication::processEvents();
			// The events just processed may have deleted the panel and, as its child, the dialog,
			// so neither may be used from here on.
			if (!*alive)
				return; // the destructor waited for the worker
		}
		m_workerDone.reset();
		delete busy;
		// Must be cleared before the next call, which returns at once while m_running is set.
		m_running = false;
		onAlgorithmOutputChanged();
	}

	// Adds the last run's fiducials to those already listed. An empty global run only shows a
	// message; an empty run from a seed adds the clicked point with half the set diameter as its
	// radius, for example 3 mm for 6 mm.
	void FiducialExtractionController::onAlgorithmOutputChanged()
	{
		// The algorithm announces new output from the worker thread; the run is taken over once,
		// here on the GUI thread, after the worker has finished.
		if (m_running || QThread::currentThread() != thread() || !display())
			return;
		std::vector<FiducialExtractionAlgorithm::Fiducial> found = m_fiducialAlgorithm->fiducials();
		if (found.empty())
		{
			if (m_fixedDiameter->isChecked() && m_globalDetection->isChecked())
			{
				// Deferred to the event loop so that the message box opens after this method and
				// compute have returned. With `this` as context the call is dropped if the panel
				// is deleted first.
				QTimer::singleShot(0, this, [this] {
					Dialogs::get().information(this, "Fiducial extraction", "Couldn't extract any fiducials");
				});
				return;
			}
			QV_LOG(Log::Warning, "", "Couldn't extract fiducial, using clicked point");
			found.push_back({m_fiducialAlgorithm->point, m_fiducialAlgorithm->diameter / 2.0});
		}
		std::stable_sort(found.begin(), found.end(),
						 [](const auto& a, const auto& b) { return a.center.z() > b.center.z(); });
		std::vector<FiducialExtractionAlgorithm::Fiducial> kept;
		for (size_t i = 0; i < found.size(); ++i)
		{
			// Two spheres overlap when their centres are closer than the sum of their radii. With
			// radii of 3 mm and centres 4 mm apart, 4 < 6 holds and the entry with the lower z is
			// left out; at exactly 6 mm both stay.
			const bool overlaps = i > 0 && (found[i].center - found[i - 1].center).norm() < found[i].radius + found[i - 1].radius;
			if (!overlaps)
				kept.push_back(found[i]);
		}
		addFiducials(kept);
		// With a fixed diameter the radius is not fitted, so the measured value is worth reporting
		// only in the free case.
		if (!m_fixedDiameter->isChecked())
			for (const auto& fiducial : kept)
				QV_LOG(Log::Results, "", "Diameter " + text(2.0 * fiducial.radius) + " mm");
		redraw();
	}

	void FiducialExtractionController::addFiducial(const FiducialExtractionAlgorithm::Fiducial& fiducial)
	{
		addFiducials({fiducial});
	}

	// Appends a batch: each fiducial gets a circle, an entry in both tables under a new id, and a
	// list row that carries this id. The caption counts rows and is unrelated to the id, so after
	// deletions the row "Fiducial #3" may carry id 7.
	void FiducialExtractionController::addFiducials(const std::vector<FiducialExtractionAlgorithm::Fiducial>& fiducials)
	{
		std::vector<Eigen::Vector3d> points = m_pointCloud.points();
		points.reserve(points.size() + fiducials.size());
		for (const FiducialExtractionAlgorithm::Fiducial& fiducial : fiducials)
		{
			auto* circle = new GlCircle();
			circle->setLabelVisible(false);
			circle->setCenter(fiducial.center);
			// The circle lies in the world x-y plane, whatever the orientation of the slices.
			circle->setAxes(Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY());
			circle->setRadius(fiducial.radius);
			circle->setColor(Eigen::Vector3d(0.0, 1.0, 0.0));
			addToViews(circle);
			// Ids only grow: each entry goes to the end of both tables.
			const int id = m_nextId++;
			m_centers.emplace_hint(m_centers.end(), id, fiducial.center);
			m_circles.emplace_hint(m_circles.end(), id, std::make_unique<InteractiveObject>(circle, nullptr, true));
			points.push_back(fiducial.center);
			auto* item = new QListWidgetItem(QString("Fiducial #%1").arg(m_list->count() + 1));
			item->setData(IdRole, id);
			m_list->addItem(item);
		}
		// Set once after the loop, so the cloud and its overlay are updated once per batch instead
		// of once per fiducial.
		m_pointCloud.setPoints(std::move(points));
		updatePointCloudOverlay();
	}

	void FiducialExtractionController::updatePointCloudOverlay()
	{
		if (m_pointCloudOverlay)
			if (auto* cloud = dynamic_cast<GlPointCloud*>(m_pointCloudOverlay->glObject()))
				cloud->setPoints(m_pointCloud.points());
	}

	// Collects the drawn objects while they still exist, takes them out of the views in one call,
	// and only then erases their owners. Reversing the order would hand the views pointers looked
	// up from erased entries. Unknown ids are skipped.
	void FiducialExtractionController::removeCircles(const std::vector<int>& ids)
	{
		std::vector<const GlObject*> objects;
		objects.reserve(ids.size());
		for (int id : ids)
			if (const auto it = m_circles.find(id); it != m_circles.end())
				objects.push_back(it->second->glObject());
		if (DisplayWidgetMulti* views = display())
			views->removeObjects(objects);
		for (int id : ids)
			m_circles.erase(id);
	}

	// Empties the list, both tables and the cloud. m_nextId is not reset, so an id is not used
	// again after clearing.
	void FiducialExtractionController::clear()
	{
		m_list->clear();
		// The ids are copied out first because removeCircles erases from m_circles, which must not
		// happen while looping over it.
		std::vector<int> ids;
		ids.reserve(m_circles.size());
		for (const auto& [id, circle] : m_circles)
			ids.push_back(id);
		removeCircles(ids);
		m_centers.clear();
		m_pointCloud.setPoints({});
		updatePointCloudOverlay();
	}

	std::vector<int> FiducialExtractionController::listedIds() const
	{
		std::vector<int> ids;
		for (int row = 0; row < m_list->count(); ++row)
			ids.push_back(m_list->item(row)->data(IdRole).toInt());
		return ids;
	}

	InteractiveObject* FiducialExtractionController::circle(int id) const
	{
		const auto it = m_circles.find(id);
		return it == m_circles.end() ? nullptr : it->second.get();
	}

	void FiducialExtractionController::onClearFiducials()
	{
		clear();
		redraw();
	}

	void FiducialExtractionController::renumber()
	{
		for (int row = 0; row < m_list->count(); ++row)
			m_list->item(row)->setText(QString("Fiducial #%1").arg(row + 1));
	}

	// Orders the rows by falling z of their centres: rows with z 5, 20 and 12 become 20, 12 and 5,
	// captioned #1 to #3. Only the rows move; the ids they carry keep the tables valid.
	void FiducialExtractionController::onSortFiducials()
	{
		std::vector<QListWidgetItem*> items;
		// takeItem hands the item over to the caller, so each one must be put back below or it
		// would leak.
		while (m_list->count() > 0)
			items.push_back(m_list->takeItem(m_list->count() - 1));
		std::stable_sort(items.begin(), items.end(), [this](QListWidgetItem* a, QListWidgetItem* b) {
			// `at` throws for an id without a centre, so a listed row must have its entry in
			// m_centers; addFiducials and onDeleteFiducials keep the two in step.
			return m_centers.at(a->data(IdRole).toInt()).z() > m_centers.at(b->data(IdRole).toInt()).z();
		});
		for (size_t row = 0; row < items.size(); ++row)
			m_list->insertItem(int(row), items[row]);
		renumber();
		redraw();
	}

	void FiducialExtractionController::onDeleteFiducials()
	{
		std::vector<int> ids;
		// selectedItems returns a separate list of pointers, so deleting items, which also takes
		// them out of the widget, does not disturb the loop. The id has to be read before the item
		// is deleted.
		for (QListWidgetItem* item : m_list->selectedItems())
		{
			ids.push_back(item->data(IdRole).toInt());
			m_centers.erase(ids.back());
			delete item;
		}
		removeCircles(ids);
		// The cloud's points carry no id, so it is rebuilt from the remaining centres instead of
		// removing single points.
		std::vector<Eigen::Vector3d> points;
		for (const auto& [id, centre] : m_centers)
			points.push_back(centre);
		m_pointCloud.setPoints(std::move(points));
		updatePointCloudOverlay();
		renumber();
		redraw();
	}

	// Colours the selected circles magenta and the others green. Every row is visited so that
	// circles which have just lost the selection turn green again; an empty selection leaves the
	// colours as they are.
	void FiducialExtractionController::onFiducialSelectionChanged()
	{
		const auto selected = m_list->selectedItems();
		if (selected.isEmpty())
			return;
		for (int row = 0; row < m_list->count(); ++row)
		{
			QListWidgetItem* item = m_list->item(row);
			if (InteractiveObject* c = circle(item->data(IdRole).toInt()))
				if (auto* annotation = dynamic_cast<GlCircle*>(c->glObject()))
					annotation->setColor(item->isSelected() ? Eigen::Vector3d(1.0, 0.0, 1.0) : Eigen::Vector3d(0.0, 1.0, 0.0));
		}
		redraw();
	}

	void FiducialExtractionController::onCenterOnFiducial(QListWidgetItem* item)
	{
		if (!item)
			return;
		if (InteractiveObject* c = circle(item->data(IdRole).toInt()))
			c->goTo(display(), inputVolume(), -1);
	}

	// First and last selected row, or nothing without a selection. Taking the minimum and maximum
	// makes the result independent of the order in which selectedItems lists them.
	std::optional<std::pair<int, int>> FiducialExtractionController::selectedRows() const
	{
		const auto selected = m_list->selectedItems();
		if (selected.isEmpty())
			return std::nullopt;
		int lo = m_list->count(), hi = -1;
		for (QListWidgetItem* item : selected)
		{
			lo = std::min(lo, m_list->row(item));
			hi = std::max(hi, m_list->row(item));
		}
		return std::make_pair(lo, hi);
	}

	// Moving the neighbour instead of the block leaves the selected items in the widget, and so
	// still selected. With rows 2 and 3 selected, row 4 is taken out and inserted at 2, which
	// pushes the block to 3 and 4. A block at the end stays put.
	void FiducialExtractionController::onMoveFiducialsDown()
	{
		// The entry below the (contiguous) selection moves above it.
		if (const auto rows = selectedRows(); rows && rows->second + 1 < m_list->count())
			m_list->insertItem(rows->first, m_list->takeItem(rows->second + 1));
	}

	// With rows 2 and 3 selected, row 1 is taken out, the block slides to 1 and 2, and inserting
	// at the old last row, 3, puts the entry right below it. A block at the top stays put.
	void FiducialExtractionController::onMoveFiducialsUp()
	{
		if (const auto rows = selectedRows(); rows && rows->first > 0)
			m_list->insertItem(rows->second, m_list->takeItem(rows->first - 1));
	}

	// The selected rows, or the whole list when nothing is selected; both exports work on this
	// choice.
	std::vector<QListWidgetItem*> FiducialExtractionController::chosenItems() const
	{
		std::vector<QListWidgetItem*> items;
		for (QListWidgetItem* item : m_list->selectedItems())
			items.push_back(item);
		if (items.empty())
			for (int row = 0; row < m_list->count(); ++row)
				items.push_back(m_list->item(row));
		return items;
	}

	void FiducialExtractionController::onExportFiducialsToFile()
	{
		QSettings settings;
		const QString name = Dialogs::get().saveFileName(this, "Export fiducial points",
														 settings.value("exportFiducialsFile").toString(), "All files (*)");
		if (name.isEmpty())
			return;
		settings.setValue("exportFiducialsFile", name);
		std::vector<Eigen::Vector3d> centres;
		for (QListWidgetItem* item : chosenItems())
		{
			const auto it = m_centers.find(item->data(IdRole).toInt());
			if (it == m_centers.end())
			{
				QV_LOG(Log::Error, "", "Inconsistent point cloud");
				continue;
			}
			centres.push_back(it->second);
		}
		// The file is written whole or not at all; a failure is shown, never passed over.
		if (const IoStatus status = FiducialFile::write(name.toStdString(), centres); !status)
			Dialogs::get().warning(this, "Export fiducial points", QString::fromStdString(status.error()));
	}

	// Creates one named point annotation per chosen row, numbered from 1 in this export: the base
	// "Fiducial" gives "Fiducial 1", "Fiducial 2". An emptied base gives plain numbers, while
	// `accepted` tells that case from a cancelled dialog.
	void FiducialExtractionController::onExportFiducialsAsLabels()
	{
		bool accepted = false;
		QString base = Dialogs::get().text(this, "Enter fiducials base name", "Fiducials base name", "Fiducial", accepted);
		if (!accepted)
			return;
		if (!base.isEmpty())
			base += " ";
		MainWindowBase* window = mainWindow();
		AnnotationModel* annotations = window ? window->annotationModel() : nullptr;
		int k = 0;
		for (QListWidgetItem* item : chosenItems())
		{
			++k;
			auto* point = new GlPoint();
			point->setLabelVisible(true);
			point->setName(QString("%1%2").arg(base).arg(k).toStdString());
			const auto it = m_centers.find(item->data(IdRole).toInt());
			if (it == m_centers.end())
				QV_LOG(Log::Error, "", "Inconsistent point cloud");
			else
				point->setPoint(it->second);
			// Without an annotation model nothing takes over the point, so it is deleted here.
			if (!annotations)
			{
				delete point;
				continue;
			}
			annotations->add(new InteractiveObject(point, annotations->createDefaultManipulator(point), true),
							 inputVolume(), -1);
		}
		redraw();
	}

	void FiducialExtractionController::onImportFiducialsFromFile()
	{
		QSettings settings;
		const QString name = Dialogs::get().openFileName(this, "Import fiducial points",
														 settings.value("fiducials/import").toString(), "All files (*)");
		if (name.isEmpty())
			return;
		// Only the folder is remembered, whereas the export remembers the full file name.
		settings.setValue("fiducials/import", QFileInfo(name).absolutePath());
		// The radius passed along is half the algorithm's diameter, which follows the panel's
		// field only when a run starts.
		const auto read = FiducialFile::read(name.toStdString(), m_fiducialAlgorithm->diameter / 2.0);
		if (!read)
		{
			Dialogs::get().warning(this, "Import fiducial points", QString::fromStdString(read.error()));
			return;
		}
		addFiducials(read.value());
		redraw();
	}

	// Shows or hides the circles and the centre cloud together, depending on whether the selected
	// data concern the algorithm's inputs.
	void FiducialExtractionController::onSelectedDataChanged(const DataList& data)
	{
		const bool visible = selectionTouches(data, m_algorithm->inputs());
		for (auto& [id, c] : m_circles)
			if (c->glObject())
				c->glObject()->setVisible(visible);
		if (m_pointCloudOverlay && m_pointCloudOverlay->glObject())
			m_pointCloudOverlay->glObject()->setVisible(visible);
		redraw();
	}

	// The constructor installs this filter on the list. Returning true consumes the Delete key so
	// that the list does not handle it too; other events go on to the base class.
	bool FiducialExtractionController::eventFilter(QObject* watched, QEvent* event)
	{
		if (watched == m_list && event->type() == QEvent::KeyPress &&
			static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete)
		{
			onDeleteFiducials();
			return true;
		}
		return QWidget::eventFilter(watched, event);
	}
}
