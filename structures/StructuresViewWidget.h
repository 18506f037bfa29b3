#pragma once
// The table of the structures panel: one row per structure of a StructuresView with five columns
// (visibility, thumbnail, name, opacity, colour). A click toggles the visibility, drops the
// thumbnail or opens a small editor for opacity or colour; the name is edited in place. Rows keep
// a user-defined order; a context menu edits, deletes or measures the selected structure.

#include "sdk/core/Signal.h"

#include <QAbstractTableModel>
#include <QPixmap>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include <memory>
#include <vector>

class QDialog;
class QImage;

namespace Quorvane
{
	class DisplayWidgetMulti;
	class SharedImage;
}

namespace Quorvane::Seg
{
	class Structure;
	class StructuresView;
	class StructuresViewAlgorithm;

	class StructuresViewWidget : public QTableView, public SignalReceiver
	{
		Q_OBJECT
	public:
		enum Column : int
		{
			VisibilityColumn = 0,
			ThumbnailColumn = 1,
			NameColumn = 2,
			OpacityColumn = 3,
			ColorColumn = 4,
			ColumnCount = 5
		};

		class CustomModel : public QAbstractTableModel
		{
		public:
			explicit CustomModel(StructuresViewWidget* widget);
			int rowCount(const QModelIndex& parent = QModelIndex()) const override;
			int columnCount(const QModelIndex& parent = QModelIndex()) const override;
			QVariant data(const QModelIndex& index, int role) const override;
			bool setData(const QModelIndex& index, const QVariant& value, int role) override;
			Qt::ItemFlags flags(const QModelIndex& index) const override;
			/// Begins and ends a reset.
			void refresh();

		private:
			StructuresViewWidget* m_widget;
		};

		class CustomSortModel : public QSortFilterProxyModel
		{
		public:
			using QSortFilterProxyModel::QSortFilterProxyModel;
			bool filterAcceptsRow(int, const QModelIndex&) const override { return true; }
			bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
			/// Grows the rank list with identity ranks up to `row`.
			void ensureRank(int row) const;
			std::vector<int>& ranks() const { return m_ranks; }

		private:
			mutable std::vector<int> m_ranks;
		};

		class CustomDelegate : public QStyledItemDelegate, public SignalReceiver
		{
		public:
			explicit CustomDelegate(StructuresViewWidget* widget);
			~CustomDelegate() override;
			void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
			/// Remakes the icons when the UI scale or the pixel ratio changed.
			void updateIcons() const;
			std::vector<std::unique_ptr<QImage>>& thumbnails() const { return m_thumbnails; }

		private:
			mutable std::vector<std::unique_ptr<QImage>> m_thumbnails;
			mutable double m_iconScale = -1.0;
			mutable QPixmap m_visibleIcon;
			mutable QPixmap m_hiddenIcon;
			StructuresViewWidget* m_widget;
		};

		StructuresViewWidget(DisplayWidgetMulti* display, StructuresViewAlgorithm* algorithm, QWidget* parent = nullptr);
		~StructuresViewWidget() override;

		void setStructuresView(StructuresView* view);
		StructuresView* structuresView() const { return m_view; }
		/// The structure of a source row, or null.
		Structure* structureAt(int sourceRow) const;
		/// The structure of the single selected row, or null.
		Structure* selectedStructure() const;

		void moveSelectedLabelUp();
		void moveSelectedLabelDown();
		void resetSorting();
		/// Deletes the selected structure after the user confirmed.
		void removeSelected();
		void refreshAllThumbnails();
		void refreshThumbnailsOfLabelMap(const SharedImage* frame);
		/// The statistics dialog of a structure, not yet shown; null without structure or algorithm.
		std::unique_ptr<QDialog> buildStatsDialog(const Structure* structure);
		/// Shows the statistics of a structure in a modal dialog.
		void createStatsDialog(const Structure* structure);
		/// The opacity pop-up of a view row, not yet shown.
		std::unique_ptr<QDialog> buildOpacityEditor(const QModelIndex& index);
		/// The colour pop-up of a view row, not yet shown; null when the cell has no colour.
		std::unique_ptr<QDialog> buildColorEditor(const QModelIndex& index);

		CustomModel& customModel() const { return *m_model; }
		CustomSortModel& sortModel() const { return *m_sortModel; }
		CustomDelegate& delegate() const { return *m_delegate; }
		/// The context menu's actions for the single selected row (empty without one).
		QStringList contextMenuTexts() const;

	signals:
		void editStructureSignal(Quorvane::Seg::Structure* s);

	protected:
		void contextMenuEvent(QContextMenuEvent* event) override;

	private:
		friend class CustomModel;
		void setupGUI();
		void onClicked(const QModelIndex& index);
		void fullRefresh();
		void connectFrame(Structure* structure);
		void moveSelected(int direction);
		void updateDisplay();

		StructuresView* m_view = nullptr;
		DisplayWidgetMulti* m_display;
		std::unique_ptr<CustomModel> m_model;
		std::unique_ptr<CustomSortModel> m_sortModel;
		std::unique_ptr<CustomDelegate> m_delegate;
		bool m_editing = false;
		QString m_editText;
		QString m_deleteText;
		QString m_statisticsText;
		StructuresViewAlgorithm* m_algorithm;
	};
}
