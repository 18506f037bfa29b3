/*
 * Joins the widgets of a form to one segmentation algorithm and shows the outcome of its runs.
 * Compute copies the form into the algorithm's settings, runs it within the slot and reads its
 * status, which decides the Set As Label button, the failure text and the warnings. The other
 * buttons work on the result held by the algorithm, not by the panel, so each export uses the last
 * run even if the form has changed since. No button acts until init() has made the connections.
 */
#include "graph/GraphBasedSegmentationController.h"

#include "graph/GraphBasedSegmentation.h"
#include "graph/RunMessages.h"
#include "graph/SegmentationAnnotations.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/lib/gui/MainWindowBase.h"
#include "sdk/lib/geometry/Mesh.h"
#include "sdk/lib/image/SharedImageSet.h"

#include "ui_GraphBasedSegmentationController.h"

#include <QLabel>
#include <QStringList>

namespace Quorvane
{
	GraphBasedSegmentationController::GraphBasedSegmentationController(GraphBasedSegmentation* algorithm)
		: QWidget(nullptr)
		, AlgorithmController(algorithm)
		, ui(new Ui_GraphBasedSegmentationController)
		, segmentation(algorithm)
	{
		ui->setupUi(this);
		m_runStatus = new QLabel(ui->widget);
		m_runStatus->setObjectName("labelRunStatus");
		m_runStatus->setWordWrap(true);
		m_runStatus->hide();
		// Index plus one puts the status directly below the grid: a grid at index 2 gives position
		// 3. If the grid were not in this layout, indexOf() would return -1 and the label would go
		// to the top.
		ui->verticalLayout_2->insertWidget(ui->verticalLayout_2->indexOf(ui->gridLayout) + 1, m_runStatus);
		m_resultWarning = new QLabel(ui->widget);
		m_resultWarning->setObjectName("labelResultWarning");
		m_resultWarning->setWordWrap(true);
		m_resultWarning->hide();
		ui->verticalLayout_2->addWidget(m_resultWarning);
	}

	GraphBasedSegmentationController::~GraphBasedSegmentationController()
	{
		// The form object is a plain holder of widget pointers without a Qt parent, so it needs
		// its own delete. The two labels have ui->widget as parent and are deleted with it.
		delete ui;
	}

	void GraphBasedSegmentationController::init()
	{
		// These string-based connections are resolved at run time: renaming a slot still compiles,
		// but its button then does nothing except log a Qt warning.
		connect(ui->comboBoxSolver, SIGNAL(currentIndexChanged(int)), this, SLOT(onSetSolver(int)));
		connect(ui->pushButtonCompute, SIGNAL(clicked()), this, SLOT(onCompute()));
		connect(ui->pushButtonClear, SIGNAL(clicked()), this, SLOT(onClear()));
		connect(ui->pushButtonSetLabel, SIGNAL(clicked()), this, SLOT(onSetAsLabel()));
		connect(ui->pushButtonProbabilities, SIGNAL(clicked()), this, SLOT(onProbabilities()));
		connect(ui->pushButtonAnnotation, SIGNAL(clicked()), this, SLOT(onExtractAnnotation()));
		connect(ui->checkBoxSuperpixels, SIGNAL(clicked()), this, SLOT(onSuperpixelsChecked()));

		if (MainWindowBase* window = mainWindow())
		{
			DataList selection;
			selection.add(segmentation->inputs().getImage(Data::UNKNOWN, Data::NONE));
			window->selectData(selection);
		}
		// The clicked() signal comes only from user action, so the superpixel fields need this
		// first call to match the form's initial check state.
		onSuperpixelsChecked();
	}

	void GraphBasedSegmentationController::onSetSolver(int val)
	{
		ui->labelIterations->setEnabled(val > 0);
		ui->spinBoxIterations->setEnabled(val > 0);
	}

	void GraphBasedSegmentationController::onSuperpixelsChecked()
	{
		const bool on = ui->checkBoxSuperpixels->isChecked();
		ui->spinBoxSuperpixels->setEnabled(on);
		ui->doubleSpinBoxSPAdaptiveness->setEnabled(on);
		ui->labelSpAdaptiveness->setEnabled(on);
	}

	void GraphBasedSegmentationController::onCompute()
	{
		// The position in the combo box is the solver id, so reordering its entries changes which
		// solver runs.
		segmentation->settings.solverId = ui->comboBoxSolver->currentIndex();
		segmentation->settings.solverIterations = ui->spinBoxIterations->value();
		segmentation->settings.solverTolerance = 1e-8;
		segmentation->settings.adaptiveness = ui->doubleSpinBoxAdaptiveness->value();
		segmentation->settings.autoCrop = ui->checkBoxAutoCrop->isChecked();
		segmentation->settings.numLevels = ui->spinBoxNumLevels->value();
		segmentation->settings.minLevel = ui->spinBoxMinLevel->value();
		segmentation->settings.useSuperpixels = ui->checkBoxSuperpixels->isChecked();
		Properties superpixels;
		superpixels.setParam("Superpixels Number", ui->spinBoxSuperpixels->value());
		superpixels.setParam("Superpixels Adaptiveness", ui->doubleSpinBoxSPAdaptiveness->value());
		segmentation->setSuperpixelsConfiguration(&superpixels);
		const RunMessages messages;
		segmentation->run();
		const bool produced = segmentation->status() == Algorithm::Success;
		// Only this button follows the status; the probability and annotation slots test for a
		// usable result themselves.
		ui->pushButtonSetLabel->setEnabled(produced);
		m_runStatus->setText(produced ? QString() : QString::fromStdString(messages.failure(segmentation->status())));
		m_runStatus->setVisible(!produced);
		showResultWarnings();
		redraw();
	}

	void GraphBasedSegmentationController::onClear()
	{
		segmentation->clearResult();
		redraw();
	}

	void GraphBasedSegmentationController::onSetAsLabel()
	{
		segmentation->convertToLabels(true);
		redraw();
	}

	void GraphBasedSegmentationController::onProbabilities()
	{
		// The data model gets a copy: the algorithm keeps its probability for Set As Label and
		// Extract Annotation.
		DataModel* model = dataModel();
		// A result that no longer fits the focused frame is not offered, and the slot then returns
		// without a message.
		if (!model || !segmentation->probabilitySet || !segmentation->resultFitsFocusedFrame())
			return;
		std::unique_ptr<SharedImageSet> copy = segmentation->probabilitySet->clone();
		if (!copy)
		{
			QV_LOG(Log::Error, "", "Not enough memory to copy the probability map");
			return;
		}
		model->add(std::move(copy), tr("Probability").toStdString(), nullptr);
	}

	void GraphBasedSegmentationController::onExtractAnnotation()
	{
		SharedImageSet* image = segmentation->inputs().getImage(Data::UNKNOWN, Data::NONE);
		if (!image || !image->get(-1))
		{
			QV_LOG(Log::Error, "", "Impossible to extract an annotation: the segmentation has no input image");
			redraw();
			return;
		}
		// Smoothness also sets the export grid. In 2D, 9 gives trunc(9 / 6 + 0.5) = 2, a grid
		// twice as coarse, while 8 gives 1 and keeps the grid. In 3D, smoothing passes start at
		// 10. A resolution of zero or less falls back to the frame's x spacing.
		const double smoothness = ui->doubleSpinBoxSmoothness->value();
		const double resolution = ui->doubleSpinBoxExportResolution->value();
		if (image->get(-1)->descriptor().dimension() == 2)
		{
			// The last argument zeroes the border pixels, so an object touching the image edge
			// still gives a closed contour. Contours shorter than half the resolution are dropped,
			// which can also leave the list empty.
			const auto contours = segmentation->extractSegmentation2D(smoothness, resolution, true);
			if (contours.empty())
				QV_LOG(Log::Error, "", "Impossible to generate contours - please run the segmentation first");
			else
				SegmentationAnnotations::addContours(mainWindow(), contours, image);
		}
		else
		{
			std::unique_ptr<Mesh> mesh = segmentation->extractSegmentation3D(smoothness, resolution, true);
			if (!mesh)
				QV_LOG(Log::Error, "", "Impossible to generate mesh - please run the segmentation first");
			else
				SegmentationAnnotations::addMesh(mainWindow(), std::move(mesh), image);
		}
		redraw();
	}

	void GraphBasedSegmentationController::showResultWarnings()
	{
		// What the run logged about its result: cut at the crop box, or reaching the image border.
		QStringList lines;
		// After a failed run the list stays empty, which clears and hides the warnings of an
		// earlier result.
		if (segmentation->status() == Algorithm::Success)
			for (const std::string& warning : segmentation->resultWarnings())
				lines << QString::fromStdString(warning);
		m_resultWarning->setText(lines.join('\n'));
		m_resultWarning->setVisible(!lines.isEmpty());
	}

	void GraphBasedSegmentationController::redraw()
	{
		if (DisplayWidgetMulti* views = display())
			views->update();
	}
}
