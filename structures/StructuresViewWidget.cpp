/*
 * Shows the structures of a StructuresView as a table, one row each, where they can be shown,
 * hidden, renamed, recoloured, reordered, deleted and measured. A source row is a position in
 * `structures()`; the sort model orders rows by swappable ranks, so view rows must go through
 * `mapToSource` before they index structures, ranks or thumbnails. Edits run through the sort
 * model into `setData`, which writes to the structure and redraws the display, while `m_editing`
 * keeps change signals from resetting the model meanwhile. Changes from elsewhere refresh the
 * whole table; changed pixels only drop cached thumbnails, which the delegate renders again when
 * painted.
 */
#include "structures/StructuresViewWidget.h"

#include "sdk/gl/DisplayWidgetMulti.h"
#include "sdk/gl/GlVolumeView.h"
#include "sdk/gl/ThumbnailManager.h"
#include "sdk/gl/View.h"
#include "sdk/lib/data/LabelDataComponent.h"
#include "sdk/lib/gui/ColorPickerWidget.h"
#include "sdk/lib/gui/Dialogs.h"
#include "sdk/lib/gui/QtHelpers.h"
#include "sdk/lib/image/SharedImageSet.h"
#include "structures/StructuresView.h"
#include "structures/StructuresViewAlgorithm.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDialog>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace Quorvane::Seg
{
	namespace
	{
		/// Installs a label configuration for the duration of a scope with the component's signal
		/// blocked, and puts the original back however the scope ends.
		class StructuresViewWidgetConfigSwap
		{
		public:
			// Members initialise in declaration order, so the original configuration is copied and
			// the signal blocked before the body installs the temporary one.
			StructuresViewWidgetConfigSwap(LabelDataComponent& component, const std::map<int, LabelDataComponent::LabelConfig>& temporary)
				: m_component(component)
				, m_original(component.labelConfigs())
				, m_wasBlocked(component.changed.setBlocked(true))
			{
				m_component.setLabelConfigs(temporary);
			}
			~StructuresViewWidgetConfigSwap()
			{
				// Restored while the signal is still blocked, so listeners hear nothing of the
				// swap. The former blocking state comes back last, which leaves a block set by an
				// outer scope in place.
				m_component.setLabelConfigs(m_original);
				m_component.changed.setBlocked(m_wasBlocked);
			}
			// A copy would restore the configuration a second time, possibly over later changes.
			StructuresViewWidgetConfigSwap(const StructuresViewWidgetConfigSwap&) = delete;
			StructuresViewWidgetConfigSwap& operator=(const StructuresViewWidgetConfigSwap&) = delete;

		private:
			LabelDataComponent& m_component;
			const std::map<int, LabelDataComponent::LabelConfig> m_original;
			const bool m_wasBlocked;
		};

		// Clamps because `fromRgbF` expects components from 0 to 1; a red of 1.2 becomes 1.0 and
		// an opacity of -0.1 becomes 0.
		QColor structuresViewWidgetQColor(const Eigen::Vector4d& c)
		{
			return QColor::fromRgbF(std::clamp(c[0], 0.0, 1.0), std::clamp(c[1], 0.0, 1.0), std::clamp(c[2], 0.0, 1.0),
									std::clamp(c[3], 0.0, 1.0));
		}

		// Hands out a modifiable component even for a const label map, which is what lets painting
		// swap the configuration for a moment.
		LabelDataComponent& structuresViewWidgetComponent(const SharedImageSet& labelMap)
		{
			return LazyInstantiatedDataComponent<LabelDataComponent, SharedImageSet>::get(labelMap);
		}
	}

	// ---- model ----

	StructuresViewWidget::CustomModel::CustomModel(StructuresViewWidget* widget)
		: m_widget(widget)
	{
	}

	int StructuresViewWidget::CustomModel::rowCount(const QModelIndex& parent) const
	{
		// A valid parent means a request for child rows, and a flat table has none.
		if (parent.isValid() || !m_widget->m_view)
			return 0;
		return int(m_widget->m_view->structures().size());
	}

	int StructuresViewWidget::CustomModel::columnCount(const QModelIndex& parent) const
	{
		// The column count does not depend on a view being set, so the header has its sections as
		// soon as the model is installed.
		return parent.isValid() ? 0 : ColumnCount;
	}

	QVariant StructuresViewWidget::CustomModel::data(const QModelIndex& index, int role) const
	{
		const Structure* structure = m_widget->structureAt(index.row());
		// Also catches invalid indices, whose row of -1 `structureAt` answers with null.
		if (!structure)
			return {};
		switch (index.column())
		{
		case VisibilityColumn:
			// The decoration is a plain bool, not an icon: the delegate's `paint` reads it to
			// choose between its two pixmaps, and `onClicked` inverts the edit value.
			if (role == Qt::DecorationRole || role == Qt::EditRole)
				return structure->isVisible();
			break;
		case NameColumn:
			if (role == Qt::DisplayRole)
				return QString::fromStdString(structure->name());
			break;
		case OpacityColumn:
			// Shown as a whole percentage, so an alpha of 0.333 reads "33%", while the edit role
			// hands out the unrounded fraction.
			if (role == Qt::DisplayRole)
				return QString::number(std::lround(structure->color()[3] * 100.0)) + "%";
			if (role == Qt::EditRole)
				return float(structure->color()[3]);
			break;
		case ColorColumn:
			if (role == Qt::DecorationRole)
				return structuresViewWidgetQColor(structure->color());
			// Wrapped in a map under the key "color", the form `buildColorEditor` checks for and
			// unpacks.
			if (role == Qt::EditRole)
				return QVariantMap{{"color", structuresViewWidgetQColor(structure->color())}};
			break;
		default:
			break;
		}
		return {};
	}

	bool StructuresViewWidget::CustomModel::setData(const QModelIndex& index, const QVariant& value, int)
	{
		Structure* structure = m_widget->structureAt(index.row());
		if (!structure)
			return false;
		// While this is set, the `structureChanged` handler skips its full refresh. A model reset
		// here would invalidate the index being edited and the persistent index an open popup
		// writes through.
		m_widget->m_editing = true;
		bool accepted = false;
		// Separate from `accepted`, because a new name has to reach the table but changes nothing
		// that is drawn in the display.
		bool display = false;
		switch (index.column())
		{
		case VisibilityColumn:
			if (value.canConvert<bool>())
			{
				structure->setVisible(value.toBool());
				accepted = display = true;
			}
			break;
		case NameColumn:
			if (value.canConvert<QString>())
			{
				const std::string text = value.toString().toStdString();
				// An empty name is refused, and the structure keeps the one it has.
				if (!text.empty())
				{
					structure->setName(text);
					accepted = true;
				}
			}
			break;
		case OpacityColumn:
			if (value.canConvert<float>())
			{
				Eigen::Vector4d color = structure->color();
				// Only the fourth component changes; the colour channels are written back as read.
				color[3] = double(value.toFloat());
				structure->setColor(color);
				accepted = display = true;
			}
			break;
		case ColorColumn:
			if (value.userType() == QMetaType::QColor)
			{
				const QColor chosen = value.value<QColor>();
				Eigen::Vector4d color = structure->color();
				// Replaces red, green and blue only, so choosing a colour leaves the opacity set
				// in the other column alone.
				color.head<3>() = Eigen::Vector3d(chosen.redF(), chosen.greenF(), chosen.blueF());
				structure->setColor(color);
				accepted = display = true;
			}
			else if (value.canConvert<double>())
				accepted = true;
			break;
		default:
			break;
		}
		if (display)
			m_widget->updateDisplay();
		if (accepted)
			emit dataChanged(index, index);
		// Cleared only after `dataChanged`, so that whatever its receivers set off still counts as
		// part of this edit.
		m_widget->m_editing = false;
		return accepted;
	}

	Qt::ItemFlags StructuresViewWidget::CustomModel::flags(const QModelIndex& index) const
	{
		Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
		// Only names are edited in the cell itself. Visibility, opacity and colour are changed
		// through `onClicked`.
		if (index.column() == NameColumn)
			flags |= Qt::ItemIsEditable;
		return flags;
	}

	// A reset also drops the selection and invalidates persistent indices, so popups still open
	// from before find their cell invalid and stop writing.
	void StructuresViewWidget::CustomModel::refresh()
	{
		beginResetModel();
		endResetModel();
	}

	// ---- sort model ----

	void StructuresViewWidget::CustomSortModel::ensureRank(int row) const
	{
		// New rows get their own number as rank: asked for row 2 with an empty list, this yields
		// 0, 1, 2. As `moveSelected` only swaps entries, the ranks stay a permutation without
		// duplicates.
		while (int(m_ranks.size()) <= row)
			m_ranks.push_back(int(m_ranks.size()));
	}

	bool StructuresViewWidget::CustomSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
	{
		ensureRank(std::max(left.row(), right.row()));
		// The comparison is reversed, so under a descending sort the lowest rank comes out on top.
		return m_ranks[std::size_t(left.row())] > m_ranks[std::size_t(right.row())];
	}

	// ---- delegate ----

	StructuresViewWidget::CustomDelegate::CustomDelegate(StructuresViewWidget* widget)
		: QStyledItemDelegate(widget)
		, m_widget(widget)
	{
	}

	StructuresViewWidget::CustomDelegate::~CustomDelegate() = default;

	void StructuresViewWidget::CustomDelegate::updateIcons() const
	{
		const double scale = QtHelpers::customUiScaling() * QtHelpers::devicePixelRatio();
		// The pixmaps depend on UI scaling and pixel ratio alone, so they are rebuilt only when
		// the product of the two changes, not on each paint.
		if (scale == m_iconScale)
			return;
		QWindow* window = nullptr;
		// Child widgets often have no native window of their own, so this climbs the parents to
		// the first that has one. The window tells the icon which pixel ratio to render for.
		for (QWidget* w = m_widget; w && !window; w = w->parentWidget())
			window = w->windowHandle();
		const int side = int(32 * QtHelpers::customUiScaling());
		m_visibleIcon = QtHelpers::generateMultiSizeIcon("IconDataVisible.png", QStyle::SP_DialogYesButton)
							.pixmap(window, QSize(side, side), QIcon::Normal, QIcon::Off);
		m_hiddenIcon = QtHelpers::generateMultiSizeIcon("IconDataHidden.png", QStyle::SP_DialogNoButton)
						   .pixmap(window, QSize(side, side), QIcon::Normal, QIcon::Off);
		m_iconScale = scale;
	}

	void StructuresViewWidget::CustomDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
													 const QModelIndex& index) const
	{
		updateIcons();
		// `index` belongs to the sort model, but thumbnails are cached by source row, so that
		// reordering does not mix them up.
		const int sourceRow = m_widget->sortModel().mapToSource(index.siblingAtColumn(0)).row();
		// The base class draws background and selection first; icon or thumbnail then goes on top.
		QStyledItemDelegate::paint(painter, option, index);
		const QRect r = option.rect;
		if (index.column() == VisibilityColumn)
		{
			const QPixmap& icon = index.data(Qt::DecorationRole).toBool() ? m_visibleIcon : m_hiddenIcon;
			if (icon.isNull())
				return;
			const double d = icon.devicePixelRatio();
			// Pixmap sizes are in device pixels and the cell in logical ones. A 64 pixel icon at
			// ratio 2 has a half width of 16, so in a cell from 0 to 49 it starts at 24 - 16 = 8.
			const int x = (r.left() + r.right()) / 2 - int(std::lround(icon.width() / (2.0 * d)));
			const int y = (r.top() + r.bottom()) / 2 - int(std::lround(icon.height() / (2.0 * d)));
			painter->drawPixmap(x, y, icon);
			return;
		}
		if (index.column() != ThumbnailColumn || sourceRow < 0)
			return;
		// The cache grows on demand, and a null entry means the thumbnail still has to be
		// rendered.
		if (int(m_thumbnails.size()) <= sourceRow)
			m_thumbnails.resize(std::size_t(sourceRow) + 1);
		std::unique_ptr<QImage>& cached = m_thumbnails[std::size_t(sourceRow)];
		if (cached)
		{
			painter->drawImage(QRect(r.left(), r.top(), r.width(), r.height()), *cached);
			return;
		}
		const Structure* structure = m_widget->structureAt(sourceRow);
		if (!structure)
			return;
		const SharedImageSet& labelMap = *structure->labelMap();
		LabelDataComponent& component = structuresViewWidgetComponent(labelMap);
		// Works on a copy of the configurations in which all other labels are hidden in 2D, since
		// structures sharing this label map would otherwise show up in the thumbnail too.
		std::map<int, LabelDataComponent::LabelConfig> onlyThis = component.labelConfigs();
		for (auto& [value, config] : onlyThis)
			if (value != structure->labelValue())
				config.visible2d = false;
		std::unique_ptr<MemImage> rendered;
		{
			// The inner scope ends the swap right after rendering, so the original configuration
			// is back before anything else runs.
			const StructuresViewWidgetConfigSwap swap(component, onlyThis);
			// The shorter side of the cell; `right()` and `bottom()` are inclusive in QRect, hence
			// the + 1.
			const int size = std::min(r.right() - r.left() + 1, r.bottom() - r.top() + 1);
			rendered = ThumbnailManager::instance().renderThumbnail(labelMap, size, Eigen::Vector4f::Zero());
		}
		// The cache entry stays null, so the next paint tries again.
		if (!rendered)
			return;
		const auto& d = rendered->descriptor();
		// This constructor only wraps the rendered pixels, which are released when `rendered` goes
		// out of scope. The deep copy that follows is what makes the image fit to be cached.
		auto image = std::make_unique<QImage>(static_cast<const uchar*>(rendered->pointer()), d.width, d.height,
											  d.width * 4, QImage::Format_RGBA8888);
		*image = image->copy();
		painter->drawImage(QRect(r.left(), r.top(), r.width(), r.height()), *image);
		cached = std::move(image);
	}

	// ---- widget ----

	StructuresViewWidget::StructuresViewWidget(DisplayWidgetMulti* display, StructuresViewAlgorithm* algorithm, QWidget* parent)
		: QTableView(parent)
		, m_display(display)
		, m_model(std::make_unique<CustomModel>(this))
		, m_sortModel(std::make_unique<CustomSortModel>())
		, m_delegate(std::make_unique<CustomDelegate>(this))
		, m_editText(tr("Edit Structure"))
		, m_deleteText(tr("Delete Structure"))
		, m_statisticsText(tr("Show Statistics"))
		, m_algorithm(algorithm)
	{
		// The sort model needs its source before `setupGUI` installs it in the view.
		m_sortModel->setSourceModel(m_model.get());
		setupGUI();
	}

	StructuresViewWidget::~StructuresViewWidget()
	{
		// Signals go first, so that no refresh can reach a half dismantled widget. The view then
		// lets go of model and delegates before they are deleted, and the sort model goes before
		// the model it reads from.
		disconnectAllSignals();
		setModel(nullptr);
		setItemDelegateForColumn(VisibilityColumn, nullptr);
		setItemDelegateForColumn(ThumbnailColumn, nullptr);
		m_delegate.reset();
		m_sortModel.reset();
		m_model.reset();
	}

	void StructuresViewWidget::setupGUI()
	{
		// Must come before the per-column header settings below, which address sections that exist
		// only once a model supplies columns.
		setModel(m_sortModel.get());
		setSelectionMode(QAbstractItemView::SingleSelection);
		setSelectionBehavior(QAbstractItemView::SelectRows);
		setSortingEnabled(true);
		// The delegate serves just these two columns; the rest are drawn by the view's default
		// one.
		setItemDelegateForColumn(VisibilityColumn, m_delegate.get());
		setItemDelegateForColumn(ThumbnailColumn, m_delegate.get());
		const int cell = int(50 * QtHelpers::customUiScaling());
		verticalHeader()->hide();
		verticalHeader()->setDefaultSectionSize(cell);
		verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
		verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
		horizontalHeader()->hide();
		horizontalHeader()->setMinimumSectionSize(1);
		horizontalHeader()->setSectionResizeMode(VisibilityColumn, QHeaderView::Fixed);
		horizontalHeader()->setSectionResizeMode(ThumbnailColumn, QHeaderView::Fixed);
		horizontalHeader()->resizeSection(VisibilityColumn, cell);
		horizontalHeader()->resizeSection(ThumbnailColumn, cell);
		horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
		horizontalHeader()->setSectionResizeMode(OpacityColumn, QHeaderView::ResizeToContents);
		horizontalHeader()->setSectionResizeMode(ColorColumn, QHeaderView::ResizeToContents);
		auto* up = new QAction(QtHelpers::generateMultiSizeIcon("IconArrowUp.png", QStyle::SP_ArrowUp), QString(), this);
		auto* down = new QAction(QtHelpers::generateMultiSizeIcon("IconArrowDown.png", QStyle::SP_ArrowDown), QString(), this);
		connect(up, &QAction::triggered, this, &StructuresViewWidget::moveSelectedLabelUp);
		connect(down, &QAction::triggered, this, &StructuresViewWidget::moveSelectedLabelDown);
		addAction(up);
		addAction(down);
		connect(this, &QTableView::clicked, this, &StructuresViewWidget::onClicked);
	}

	Structure* StructuresViewWidget::structureAt(int sourceRow) const
	{
		if (!m_view || sourceRow < 0)
			return nullptr;
		// Rows follow the order of this list, so adding or removing a structure can shift the rows
		// of others.
		const std::vector<Structure*> structures = m_view->structures();
		return sourceRow < int(structures.size()) ? structures[std::size_t(sourceRow)] : nullptr;
	}

	Structure* StructuresViewWidget::selectedStructure() const
	{
		if (!selectionModel())
			return nullptr;
		const QModelIndexList rows = selectionModel()->selectedRows();
		// Null unless exactly one row is selected.
		if (rows.size() != 1)
			return nullptr;
		return structureAt(m_sortModel->mapToSource(rows.front()).row());
	}

	void StructuresViewWidget::fullRefresh()
	{
		m_model->refresh();
		// Thumbnails are cached by row number, and after a structure came or went a row may stand
		// for another one.
		m_delegate->thumbnails().clear();
		viewport()->update();
	}

	void StructuresViewWidget::connectFrame(Structure* structure)
	{
		SharedImage* frame = structure->labelMap()->get(-1);
		// Structures can share a label map, and so this frame; the check keeps the widget from
		// connecting once per structure.
		if (!frame || frame->contentChanged.isConnected(this))
			return;
		frame->contentChanged.connect(this, [this](const SharedImage* changed) { refreshThumbnailsOfLabelMap(changed); });
	}

	void StructuresViewWidget::setStructuresView(StructuresView* view)
	{
		if (m_view)
		{
			// The cast selects the SignalReceiver base of the widget, under which the connections
			// were made.
			m_view->structureAdded.disconnect(static_cast<SignalReceiver*>(this));
			m_view->structureRemoved.disconnect(static_cast<SignalReceiver*>(this));
			m_view->structureChanged.disconnect(static_cast<SignalReceiver*>(this));
		}
		m_view = view;
		// A null view is allowed and leaves the table empty.
		if (m_view)
		{
			for (Structure* structure : m_view->structures())
				connectFrame(structure);
			m_view->structureAdded.connect(this, [this](Structure* s) {
				connectFrame(s);
				fullRefresh();
			});
			m_view->structureRemoved.connect(this, [this](Structure*) { fullRefresh(); });
			m_view->structureChanged.connect(this, [this](Structure*) {
				// Changes made through `setData` are already announced by `dataChanged`.
				if (!m_editing)
					fullRefresh();
			});
		}
		fullRefresh();
	}

	void StructuresViewWidget::refreshAllThumbnails()
	{
		m_delegate->thumbnails().clear();
		viewport()->update();
	}

	void StructuresViewWidget::refreshThumbnailsOfLabelMap(const SharedImage* frame)
	{
		auto& cache = m_delegate->thumbnails();
		for (int row = 0; row < m_model->rowCount(); ++row)
		{
			const Structure* structure = structureAt(row);
			// Rows beyond the cache were not rendered yet and need no reset. Structures sharing
			// the label map all match the frame, so each of them loses its thumbnail.
			if (row < int(cache.size()) && structure && structure->labelMap()->get(-1) == frame)
				cache[std::size_t(row)].reset();
		}
		viewport()->update();
	}

	void StructuresViewWidget::updateDisplay()
	{
		if (!m_display)
			return;
		// The volume view is marked dirty before the update is requested, so that the redraw picks
		// up the new label settings. Displays without such a view are just updated.
		if (GUI::View* view3D = m_display->view3D(0))
			if (auto* volumes = dynamic_cast<GlVolumeView*>(view3D->view()))
				volumes->setDirty();
		m_display->update();
	}

	std::unique_ptr<QDialog> StructuresViewWidget::buildOpacityEditor(const QModelIndex& index)
	{
		auto dialog = std::make_unique<QDialog>(this, Qt::Popup);
		auto* layout = new QVBoxLayout(dialog.get());
		auto* slider = new QSlider(Qt::Horizontal, dialog.get());
		slider->setRange(0, 100);
		// Set before the signal is connected, so opening the popup does not write the rounded
		// value back: 0.337 shows as 34 but stays 0.337 until the slider moves.
		slider->setValue(int(std::lround(index.data(Qt::EditRole).toFloat() * 100.0)));
		layout->addWidget(slider);
		// The structure may disappear while the popup is open. A persistent index then turns
		// invalid and later slider moves are ignored, where a plain index would point at a wrong
		// row.
		const QPersistentModelIndex cell(index);
		connect(slider, &QSlider::valueChanged, this, [this, cell](int value) {
			if (cell.isValid())
				m_sortModel->setData(cell, float(value) / 100.0f, Qt::EditRole);
		});
		// Shifted left by its own width, so that the popup's right edge lies at the cursor.
		dialog->move(QCursor::pos() - QPoint(dialog->sizeHint().width(), 0));
		return dialog;
	}

	std::unique_ptr<QDialog> StructuresViewWidget::buildColorEditor(const QModelIndex& index)
	{
		const QVariant value = index.data(Qt::EditRole);
		// Anything but a map means the row has no structure behind it, and there is nothing to
		// edit.
		if (value.userType() != QMetaType::QVariantMap)
			return nullptr;
		const QColor start = value.toMap().value("color").value<QColor>();
		auto dialog = std::make_unique<QDialog>(this, Qt::Popup);
		dialog->setProperty("isFloating", true);
		auto* layout = new QVBoxLayout(dialog.get());
		auto* picker = new ColorPickerWidget(dialog.get());
		// Opacity has its own column, and `setData` ignores the alpha of a chosen colour.
		picker->showOpacitySlider(false);
		picker->setColor(start);
		layout->addWidget(picker);
		const QPersistentModelIndex cell(index);
		connect(picker, &ColorPickerWidget::colorChanged, this, [this, cell](const QColor& colour) {
			if (cell.isValid())
				m_sortModel->setData(cell, colour, Qt::EditRole);
		});
		// Subtracting -40 moves the popup 40 pixels below the cursor.
		dialog->move(QCursor::pos() - QPoint(dialog->sizeHint().width(), -40));
		return dialog;
	}

	void StructuresViewWidget::onClicked(const QModelIndex& index)
	{
		const int sourceRow = m_sortModel->mapToSource(index).row();
		switch (index.column())
		{
		case VisibilityColumn:
			// Goes through the sort model, which maps the index to the source row before `setData`
			// runs.
			m_sortModel->setData(index, !index.data(Qt::EditRole).toBool(), Qt::EditRole);
			break;
		case ThumbnailColumn:
			// Clicking a thumbnail discards it, so the next paint renders it afresh.
			if (sourceRow >= 0 && sourceRow < int(m_delegate->thumbnails().size()))
				m_delegate->thumbnails()[std::size_t(sourceRow)].reset();
			break;
		case OpacityColumn:
			if (auto dialog = buildOpacityEditor(index))
				dialog->exec();
			break;
		case ColorColumn:
			if (auto dialog = buildColorEditor(index))
			{
				dialog->exec();
				// The edits kept the full refresh away, so the thumbnail in the old colour has to
				// be dropped here. The bounds are checked after the dialog because the cache may
				// have been cleared while it was open.
				if (sourceRow >= 0 && sourceRow < int(m_delegate->thumbnails().size()))
					m_delegate->thumbnails()[std::size_t(sourceRow)].reset();
			}
			break;
		default:
			break;
		}
	}

	void StructuresViewWidget::moveSelected(int direction)
	{
		const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
		if (rows.size() != 1)
			return;
		const int r = rows.front().row();
		// Neighbours are meant as displayed, so the step is taken in view rows and only then
		// mapped to source rows.
		const int partner = r + direction;
		if (partner < 0 || partner >= m_sortModel->rowCount())
			return;
		const int a = m_sortModel->mapToSource(m_sortModel->index(r, 0)).row();
		const int b = m_sortModel->mapToSource(m_sortModel->index(partner, 0)).row();
		m_sortModel->ensureRank(std::max(a, b));
		// With ranks 0, 1, 2, moving the last row up gives 0, 2, 1. The structures themselves keep
		// their order in the view; only the sorting that `invalidate` triggers changes.
		std::swap(m_sortModel->ranks()[std::size_t(a)], m_sortModel->ranks()[std::size_t(b)]);
		m_sortModel->invalidate();
		scrollTo(m_sortModel->index(partner, 0));
	}

	void StructuresViewWidget::moveSelectedLabelUp()
	{
		moveSelected(-1);
	}

	void StructuresViewWidget::moveSelectedLabelDown()
	{
		moveSelected(+1);
	}

	void StructuresViewWidget::resetSorting()
	{
		// Without entries, `ensureRank` starts again from the source order at the next comparison.
		m_sortModel->ranks().clear();
		viewport()->update();
	}

	void StructuresViewWidget::removeSelected()
	{
		Structure* structure = selectedStructure();
		if (!structure)
			return;
		const Dialogs::Answer answer = Dialogs::get().question(
			this, tr("Confirm Deletion of Structure"),
			tr("Really delete the following structure: '%1'?").arg(QString::fromStdString(structure->name())));
		if (answer == Dialogs::Yes)
		{
			// Label value and label map are read first, so the structure is not touched again once
			// its label has been removed.
			const int value = structure->labelValue();
			SharedImageSet* labelMap = structure->labelMap();
			structuresViewWidgetComponent(*labelMap).removeLabel(value);
			if (MemImage* frame = labelMap->mem(-1))
			{
				auto* data = static_cast<std::uint8_t*>(frame->pointer());
				// Sets the removed label's pixels to 0, taking each byte of the frame as one label
				// value.
				for (std::size_t i = 0; i < frame->byteSize(); ++i)
					if (data[i] == value)
						data[i] = 0;
				// The bytes were changed through a raw pointer, so the image has to be told that
				// its memory content is new.
				labelMap->get(-1)->setDirtyMem();
			}
		}
		updateDisplay();
	}

	std::unique_ptr<QDialog> StructuresViewWidget::buildStatsDialog(const Structure* structure)
	{
		// Null without a structure or an algorithm, in which case `createStatsDialog` shows
		// nothing.
		if (!structure || !m_algorithm)
			return nullptr;
		const StructureStatistics statistics = m_algorithm->computeStatistics(*structure);
		auto dialog = std::make_unique<QDialog>(this);
		auto* layout = new QVBoxLayout(dialog.get());
		auto* table = new QTableWidget(0, 2, dialog.get());
		table->horizontalHeader()->hide();
		table->verticalHeader()->hide();
		table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
		table->setSelectionMode(QAbstractItemView::NoSelection);
		auto addRow = [table](const QString& label, const QString& value) {
			const int row = table->rowCount();
			table->insertRow(row);
			table->setItem(row, 0, new QTableWidgetItem(label));
			table->setItem(row, 1, new QTableWidgetItem(value));
		};
		auto vector = [](const Eigen::Vector3d& v) {
			// Three significant digits per coordinate: 12.345 becomes "12.3".
			return QString::number(v.x(), 'g', 3) + ", " + QString::number(v.y(), 'g', 3) + ", " + QString::number(v.z(), 'g', 3);
		};
		addRow(statistics.is3D ? "Voxel Count" : "Pixel Count", QString::number(statistics.voxelCount, 'g', 5));
		// The row is left out when the count is below one.
		if (statistics.numConnectedComponents >= 1)
			addRow("Connected components count", QString::number(statistics.numConnectedComponents, 'g', 3));
		addRow(statistics.is3D ? QString::fromUtf8("Volume (mm³)") : QString::fromUtf8("Surface (mm²)"),
			   QString::number(statistics.volume, 'g', 3));
		if (statistics.is3D)
		{
			addRow("Bounding Box Extent (mm, mm, mm)", vector(statistics.boundingBoxExtent));
			addRow("Bounding Box Center (mm, mm, mm)", vector(statistics.boundingBoxCenter));
		}
		layout->addWidget(table);
		return dialog;
	}

	void StructuresViewWidget::createStatsDialog(const Structure* structure)
	{
		if (auto dialog = buildStatsDialog(structure))
			dialog->exec();
	}

	QStringList StructuresViewWidget::contextMenuTexts() const
	{
		if (!selectedStructure())
			return {};
		// The order matters: `contextMenuEvent` interprets the chosen position in this list.
		return {m_editText, m_deleteText, m_statisticsText};
	}

	void StructuresViewWidget::contextMenuEvent(QContextMenuEvent* event)
	{
		// Clicks below the last row open no menu, even when a structure is selected.
		if (rowAt(event->pos().y()) < 0)
			return;
		Structure* structure = selectedStructure();
		if (!structure)
			return;
		const int choice = Dialogs::get().chooseFromMenu(this, contextMenuTexts());
		event->accept();
		// The structure may be gone by now if the menu's event loop let a change through.
		const std::vector<Structure*> current = m_view ? m_view->structures() : std::vector<Structure*>();
		if (std::find(current.begin(), current.end(), structure) == current.end())
			return;
		// 0 is edit, 1 delete and 2 statistics, as listed by `contextMenuTexts`; other values do
		// nothing.
		if (choice == 0)
			emit editStructureSignal(structure);
		else if (choice == 1)
			removeSelected();
		else if (choice == 2)
			createStatsDialog(structure);
	}
}
