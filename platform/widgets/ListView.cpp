#include "ListView.h"

#include "ScrollBar.h"

#include <QEvent>
#include <QHeaderView>

#include <algorithm>
#include <utility>

TListView::TListView(QWidget* parent)
    : QTableView(parent)
{
    // Entries hold code page 1252 only, Latin text that needs no shaping: each character is drawn as its own glyph,
    // without ligatures or kerning, and the text engine skips the shaper, most of what painting a cell costs. The
    // other attributes of the font still come from the window.
    QFont unshaped;
    unshaped.setStyleStrategy(QFont::PreferNoShaping);
    setFont(unshaped);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab goes on to the next control, as from any other; it does not step through the cells, moving the selection.
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    horizontalHeader()->setSectionsClickable(false);
    // A scroll bar put in place loses the item view's connections to the one it replaces.
    auto* rows = new TScrollBar(Qt::Vertical);
    setVerticalScrollBar(rows);
    connect(rows, &QScrollBar::actionTriggered, this, &TListView::verticalScrollbarAction);
    connect(rows, &QScrollBar::valueChanged, this, &TListView::verticalScrollbarValueChanged);
}

void TListView::setModel(QAbstractItemModel* model)
{
    for (const QMetaObject::Connection& connection : std::as_const(FModelConnections))
        disconnect(connection);
    FModelConnections.clear();
    QTableView::setModel(model);
    LayoutChanged();
    if (!model)
        return;
    // Rows added or removed shift every row after them; rows moved are taken out and put in again. Updates that wait
    // for the screen move with the pixels they are for.
    const auto layoutChanged = [this] { LayoutChanged(); };
    FModelConnections = {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (parent == rootIndex())
                        ShiftRows(first, last - first + 1);
                }),
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex& parent, int first, int last) {
                    if (parent == rootIndex())
                        ShiftRows(first, -(last - first + 1));
                }),
        connect(model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex& from, int start, int end, const QModelIndex& to, int row) {
                    if (from != rootIndex() || to != rootIndex()) {
                        LayoutChanged();
                        return;
                    }
                    const int count = end - start + 1;
                    ShiftRows(start, -count);
                    ShiftRows(row > end ? row - count : row, count);
                }),
        connect(model, &QAbstractItemModel::layoutChanged, this, layoutChanged),
        connect(model, &QAbstractItemModel::modelReset, this, layoutChanged),
        connect(model, &QAbstractItemModel::columnsInserted, this, layoutChanged),
        connect(model, &QAbstractItemModel::columnsRemoved, this, layoutChanged),
        connect(model, &QAbstractItemModel::columnsMoved, this, layoutChanged),
    };
}

// The item view makes the next row current and selected when the selected one goes; the selection goes with its row
// instead, so that a second Delete (a double click, a key pressed twice) does not take the next entry as well.
void TListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    const QModelIndexList selected = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    const bool selectedGoes = std::any_of(selected.cbegin(), selected.cend(), [&](const QModelIndex& row) {
        return row.parent() == parent && row.row() >= start && row.row() <= end;
    });
    QTableView::rowsAboutToBeRemoved(parent, start, end);
    if (selectedGoes)
        selectionModel()->clearSelection();
}

void TListView::setRootIndex(const QModelIndex& index)
{
    QTableView::setRootIndex(index);
    LayoutChanged();
}

void TListView::reset()
{
    QTableView::reset();
    LayoutChanged();
}

void TListView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LayoutDirectionChange: LayoutChanged(); break;
    default: break;
    }
}

// Moves what the screen shows of the rows from row from on by the given number of rows, down when it is positive, as
// the model has just moved those rows; the rows uncovered are painted. Row positions are counted from the scroll
// offset, so rows that no longer exist or do not exist yet have theirs too.
void TListView::ShiftRows(int from, int by)
{
    if (FChange == TChange::All)
        return;
    const QHeaderView* rows = verticalHeader();
    const int height = rows->defaultSectionSize();
    // Shifted by an odd number of rows, alternating colours would trade places.
    if (alternatingRowColors() || rows->sectionsHidden() || rows->length() != rows->count() * height) {
        LayoutChanged();
        return;
    }
    // The layout that follows brings the scroll bar up to the new rows.
    FChange = TChange::RowsShifted;
    scheduleDelayedItemsLayout();
    const QRect screen = viewport()->rect();
    const qint64 top = std::max<qint64>(qint64(from) * height - rows->offset(), screen.top());
    if (top > screen.bottom())
        return;
    const QRect band(screen.left(), int(top), screen.width(), screen.bottom() + 1 - int(top));
    viewport()->scroll(0, by * height, band);
}

// While a layout waits, the table view leaves changed cells to the repaint of the whole screen that the layout would
// bring; after shifts that repaint does not come, so the layout is done first and the cells are painted.
void TListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    if (FChange == TChange::RowsShifted)
        executeDelayedItemsLayout();
    QTableView::dataChanged(topLeft, bottomRight, roles);
}

void TListView::doItemsLayout()
{
    // A layout with no change seen here has a cause this view does not know: all is laid out and repainted.
    if (std::exchange(FChange, TChange::None) != TChange::RowsShifted) {
        QTableView::doItemsLayout();
        return;
    }
    // What the table view's layout does but the repaint, which the shifts have done. Scrolling that the new row count
    // forces repaints what it uncovers by itself.
    updateGeometries();
    if (!verticalHeader()->updatesEnabled())
        verticalHeader()->setUpdatesEnabled(true);
}
