#pragma once

#include <QTableView>

// A list view in report style: rows selected whole, one at a time, with grid lines and columns that share the width,
// not edited in place. Tab leaves it; a row that goes takes the selection with it.
//
// Rows that the model adds, removes or moves shift the rows after them on screen as pixels, and only the rows that
// come into view are painted. The table view lays out and repaints the whole screen on every such change, which in a
// long list almost never touches what is shown. Any other change of the layout (a reset, a sort, new columns, another
// font or style, rows of different heights or in alternating colours) repaints all as before. The scroll bar, too,
// repaints only when what it shows changes.
class TListView : public QTableView {
    Q_OBJECT

public:
    explicit TListView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void setRootIndex(const QModelIndex& index) override;
    void reset() override;
    void doItemsLayout() override;

protected:
    void changeEvent(QEvent* event) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    // Since the last layout: rows shifted as pixels, or a change that lays out and repaints all.
    enum class TChange { None, RowsShifted, All };

    void ShiftRows(int from, int by);
    void LayoutChanged() { FChange = TChange::All; }

    TChange FChange = TChange::All;
    QList<QMetaObject::Connection> FModelConnections;
};
