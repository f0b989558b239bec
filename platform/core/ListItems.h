#pragma once

#include "ListItem.h"

#include <QAbstractTableModel>

#include <memory>
#include <vector>

// The entry list: rows of a caption and two sub-items, shown by the list view in the columns Account, Username and
// Password. A new row is appended at the end; whenever a row's caption is set to a new value, the whole list is
// sorted again by caption (lstrcmpA, stable). Rows keep their address for as long as they are in the list.
//
// Sorting the whole list again after one caption change moves only that row: when all other rows are in order, the row
// goes where the stable sort would put it, found by binary search, and the views are told of one moved row. Only when
// other rows are out of order too (rows appended without a caption change, which stay behind until the next sort) is
// the whole list sorted.
//
// Between BeginUpdate and EndUpdate the list tells its views nothing and defers the sorting to EndUpdate, where one
// stable sort brings the rows in the order that the sorts of each caption change would have given; rows appended after
// the last caption change stay behind, as they would have. Rows with equal captions have no fixed order among
// themselves. This makes filling a list of n rows O(n log n) instead of one sort per row.
class TListItems : public QAbstractTableModel {
    Q_OBJECT

public:
    enum TColumn { AccountColumn = 0, UsernameColumn = 1, PasswordColumn = 2, ColumnCount = 3 };

    explicit TListItems(QObject* parent = nullptr);
    ~TListItems() override;

    qsizetype Count() const { return static_cast<qsizetype>(FItems.size()); }
    TListItem& Item(qsizetype index) const;
    // The row's index, -1 when it is not in the list; found by binary search among the rows in order.
    qsizetype IndexOf(const TListItem& item) const;

    TListItem& Add();
    void Delete(qsizetype index);
    void Remove(const TListItem& item);
    void Clear();

    void BeginUpdate();
    void EndUpdate();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // What the Password column shows for every row: the same run of bullets whatever the password, so that the
    // screen reveals neither a password nor its length.
    static const QString PasswordMask;

private:
    friend class TListItem;
    class TRowPool;

    // Where a row stands before its caption changes (only outside an update; -1 inside one).
    qsizetype RowOfChangingCaption(const TListItem& item) const;
    void CaptionChanged(qsizetype row);
    // Tells the views of a changed sub-item they show; a list being updated tells them nothing row by row.
    void SubItemChanged(TListItem& item, qsizetype subItem)
    {
        if (!Updating() && subItem + 1 < ColumnCount)
            TellSubItemChanged(item, subItem);
    }
    void TellSubItemChanged(TListItem& item, qsizetype subItem);
    // Where the row at that index goes when all other rows are in order: its place among them as a stable sort gives
    // it.
    qsizetype PlaceAmongOthers(qsizetype row) const;
    void MoveRow(qsizetype from, qsizetype to);
    void SortRows(qsizetype count);
    void SortVisibly();
    bool Updating() const { return FUpdateCount > 0; }

    std::unique_ptr<TRowPool> FPool;
    std::vector<TListItem*> FItems;
    int FUpdateCount = 0;
    // Rows [0, FSortPendingUpTo) take part in the sort that BeginUpdate deferred.
    qsizetype FSortPendingUpTo = 0;
    // Rows [0, FOrderedCount) are in caption order; the rows after them were appended and have not been sorted since.
    qsizetype FOrderedCount = 0;
};
