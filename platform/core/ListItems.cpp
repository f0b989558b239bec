#include "ListItems.h"

#include "Collation.h"
#include "Cp1252.h"
#include "Exception.h"

#include <algorithm>
#include <unordered_map>

const QString TListItems::PasswordMask = QString(8, QChar(0x2022));

namespace {

bool CaptionLess(const std::unique_ptr<TListItem>& left, const std::unique_ptr<TListItem>& right)
{
    return lstrcmpA(left->Caption(), right->Caption()) < 0;
}

} // namespace

TListItems::TListItems(QObject* parent)
    : QAbstractTableModel(parent)
{}

TListItems::~TListItems() = default;

TListItem& TListItems::Item(qsizetype index) const
{
    if (index < 0 || index >= Count())
        throw Exception(QStringLiteral("Listenindex überschreitet das Maximum (%1)").arg(index));
    return *FItems[static_cast<std::size_t>(index)];
}

qsizetype TListItems::IndexOf(const TListItem& item) const
{
    const auto found =
        std::find_if(FItems.begin(), FItems.end(), [&item](const auto& row) { return row.get() == &item; });
    return found == FItems.end() ? -1 : found - FItems.begin();
}

TListItem& TListItems::Add()
{
    auto item = std::unique_ptr<TListItem>(new TListItem(*this));
    if (!Updating())
        beginInsertRows(QModelIndex(), static_cast<int>(Count()), static_cast<int>(Count()));
    FItems.push_back(std::move(item));
    if (!Updating())
        endInsertRows();
    return *FItems.back();
}

void TListItems::Delete(qsizetype index)
{
    Item(index); // range check
    if (!Updating())
        beginRemoveRows(QModelIndex(), static_cast<int>(index), static_cast<int>(index));
    FItems.erase(FItems.begin() + index);
    if (index < FSortPendingUpTo)
        --FSortPendingUpTo;
    if (!Updating())
        endRemoveRows();
}

void TListItems::Remove(const TListItem& item)
{
    const qsizetype index = IndexOf(item);
    if (index >= 0)
        Delete(index);
}

void TListItems::Clear()
{
    if (!Updating())
        beginResetModel();
    FItems.clear();
    FSortPendingUpTo = 0;
    if (!Updating())
        endResetModel();
}

void TListItems::BeginUpdate()
{
    if (FUpdateCount++ == 0)
        beginResetModel();
}

void TListItems::EndUpdate()
{
    if (FUpdateCount == 0 || --FUpdateCount > 0)
        return;
    SortRows(FSortPendingUpTo);
    FSortPendingUpTo = 0;
    endResetModel();
}

void TListItems::CaptionChanged(TListItem& item)
{
    if (Updating()) {
        FSortPendingUpTo = Count();
        return;
    }
    const int row = static_cast<int>(IndexOf(item));
    emit dataChanged(index(row, AccountColumn), index(row, AccountColumn));
    SortVisibly();
}

void TListItems::SubItemChanged(TListItem& item, qsizetype subItem)
{
    if (Updating() || subItem + 1 >= ColumnCount)
        return;
    const int row = static_cast<int>(IndexOf(item));
    const int column = static_cast<int>(subItem) + 1;
    emit dataChanged(index(row, column), index(row, column));
}

void TListItems::SortRows(qsizetype count)
{
    const auto begin = FItems.begin();
    const auto end = begin + count;
    // Lists come back from a vault in the order they were saved: checking first spares the sort.
    if (!std::is_sorted(begin, end, CaptionLess))
        std::stable_sort(begin, end, CaptionLess);
}

void TListItems::SortVisibly()
{
    if (std::is_sorted(FItems.begin(), FItems.end(), CaptionLess))
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<const TListItem*> itemsBefore;
    itemsBefore.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& persistent : before)
        itemsBefore.push_back(FItems[static_cast<std::size_t>(persistent.row())].get());

    std::stable_sort(FItems.begin(), FItems.end(), CaptionLess);

    std::unordered_map<const TListItem*, int> rowOf;
    for (std::size_t row = 0; row < FItems.size(); ++row)
        rowOf.emplace(FItems[row].get(), static_cast<int>(row));
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after.append(index(rowOf.at(itemsBefore[static_cast<std::size_t>(i)]), before[i].column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int TListItems::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(Count());
}

int TListItems::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TListItems::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const TListItem& item = *FItems[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case AccountColumn: return Cp1252::Decode(item.Caption());
    case UsernameColumn: return item.SubItemCount() > 0 ? Cp1252::Decode(item.SubItem(0)) : QString();
    case PasswordColumn: return PasswordMask;
    default: return {};
    }
}

QVariant TListItems::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case AccountColumn: return QStringLiteral("Account");
    case UsernameColumn: return QStringLiteral("Username");
    case PasswordColumn: return QStringLiteral("Password");
    default: return {};
    }
}
