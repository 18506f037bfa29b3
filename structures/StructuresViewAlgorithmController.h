#pragma once
// The panel of the structures algorithm: the structures table with buttons, check boxes and two
// adjusters; owns the renderer that draws the structures in the host's views, hides the shown label
// maps from the host's data list, opens a segmentation tool on a structure or for a new label map,
// and keeps its settings and the label-map-to-reference-image table in its configuration.

#include "sdk/lib/algorithm/AlgorithmController.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QPushButton;

namespace Quorvane
{
	class DoubleAdjusterWidget;
	class Properties;
}

namespace Quorvane::Seg
{
	class Structure;
	class StructuresView;
	class StructuresViewAlgorithm;
	class StructuresViewRenderer;
	class StructuresViewWidget;

	class StructuresViewAlgorithmController : public QWidget, public AlgorithmController
	{
		Q_OBJECT
	public:
		explicit StructuresViewAlgorithmController(StructuresViewAlgorithm* algorithm);
		/// Shows the label maps in the data list again and removes the renderer's objects.
		~StructuresViewAlgorithmController() override;

		QWidget* widget() override { return this; }
		void init() override;
		void configure(const Properties* properties);
		void configuration(Properties* properties) const;

		StructuresView& view() const;
		bool hidesLabelMapsInDataModel() const { return m_hideLabelMaps; }
		void setHideLabelMapsInDataModel(bool hide);
		/// Hides or shows the view's label maps in the host's data list.
		void updateFilterModel();
		/// Opens the labeling tool on the selection (plus the structure's label map when given).
		void triggerSegmentationAlgo(Structure* structure);
		/// Shows the renderer's settings in the widgets without firing their change signals.
		void updateGUI();

		StructuresViewRenderer* renderer() const { return m_renderer.get(); }
		StructuresViewWidget* tableWidget() const { return m_table; }
		DoubleAdjusterWidget* thicknessAdjuster() const { return m_thickness; }
		DoubleAdjusterWidget* opacityAdjuster() const { return m_opacity; }
		QCheckBox* hideCheckBox() const { return m_hide; }
		QCheckBox* meshCheckBox() const { return m_mesh; }
		QPushButton* createButton() const { return m_create; }
		QPushButton* detectButton() const { return m_detect; }

	private:
		StructuresViewAlgorithm* m_structuresAlgorithm;
		std::unique_ptr<StructuresViewRenderer> m_renderer;
		StructuresViewWidget* m_table = nullptr;
		DoubleAdjusterWidget* m_thickness = nullptr;
		DoubleAdjusterWidget* m_opacity = nullptr;
		QCheckBox* m_hide = nullptr;
		QCheckBox* m_mesh = nullptr;
		QPushButton* m_create = nullptr;
		QPushButton* m_detect = nullptr;
		bool m_hideLabelMaps = true;
		/// Owns the display when the host has none (the renderer and the table need one).
		std::unique_ptr<DisplayWidgetMulti> m_ownDisplay;
	};
}
