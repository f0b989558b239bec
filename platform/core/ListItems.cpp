#include "ListItems.h"

#include "Collation.h"
#include "Cp1252.h"
#include "Exception.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <unordered_map>

const QString TListItems::PasswordMask = QString(8, QChar(0x2022));

namespace {

bool CaptionLess(const TListItem* left, const TListItem* right)
{
    return lstrcmpA(left->Caption(), right->Caption()) < 0;
}

// A stable sort by caption.
void StableSortByCaption(std::vector<TListItem*>::iterator begin, std::vector<TListItem*>::iterator end)
{
    const std::vector<TCollationKey> order =
        StableCollationOrder(static_cast<std::size_t>(end - begin),
                             [begin](std::size_t i) { return begin[static_cast<qsizetype>(i)]->Caption(); });
    std::vector<TListItem*> sorted;
    sorted.reserve(order.size());
    for (const TCollationKey& key : order)
        sorted.push_back(begin[static_cast<qsizetype>(key.Index)]);
    std::copy(sorted.begin(), sorted.end(), begin);
}

// Whether the rows are in caption order. Each row's collation prefix is read once and mostly decides alone; only rows
// whose prefixes tie have their captions compared.
bool InCaptionOrder(std::vector<TListItem*>::const_iterator begin, std::vector<TListItem*>::const_iterator end)
{
    if (begin == end)
        return true;
    std::uint64_t previous = CollationPrefix((*begin)->Caption());
    for (auto it = begin + 1; it != end; ++it) {
        const std::uint64_t prefix = CollationPrefix((*it)->Caption());
        if (prefix < previous || (prefix == previous && CaptionLess(*it, *(it - 1))))
            return false;
        previous = prefix;
    }
    return true;
}

} // namespace

// Rows live in chunks of storage that the list keeps, not in an allocation each: filling a long list costs little,
// and a row takes no more memory than its own size. A slot given back holds the next free one.
class TListItems::TRowPool {
public:
    TRowPool() = default;
    TRowPool(const TRowPool&) = delete;
    TRowPool& operator=(const TRowPool&) = delete;

    TListItem* New(TListItems& owner)
    {
        if (!FFree)
            Grow();
        TSlot* slot = FFree;
        FFree = slot->Next;
        return new (slot->Bytes) TListItem(owner);
    }

    void Delete(TListItem* item) noexcept
    {
        item->~TListItem();
        auto* slot = reinterpret_cast<TSlot*>(item);
        slot->Next = FFree;
        FFree = slot;
    }

    // Every row goes: the slots are handed out again from the first chunk's start on, not in the order the rows
    // stood in the list (after a sort, all over the chunks), so that a list filled anew lies in memory as it is read.
    void DeleteAll(const std::vector<TListItem*>& items) noexcept
    {
        for (TListItem* item : items) {
            item->ReleaseDataWithAllRows();
            item->~TListItem();
        }
        FFree = nullptr;
        for (auto chunk = FChunks.rbegin(); chunk != FChunks.rend(); ++chunk)
            Link(chunk->get());
    }

private:
    union TSlot {
        TSlot* Next;
        alignas(TListItem) std::byte Bytes[sizeof(TListItem)];
    };
    static constexpr std::size_t ChunkSlots = 1024;

    void Grow()
    {
        FChunks.push_back(std::make_unique_for_overwrite<TSlot[]>(ChunkSlots));
        Link(FChunks.back().get());
    }

    // Puts a chunk's slots in front of the free ones, handed out from the chunk's start on: rows made one after another
    // lie one after another.
    void Link(TSlot* chunk) noexcept
    {
        for (std::size_t i = ChunkSlots; i-- > 0;) {
            chunk[i].Next = FFree;
            FFree = &chunk[i];
        }
    }

    std::vector<std::unique_ptr<TSlot[]>> FChunks;
    TSlot* FFree = nullptr;
};

TListItems::TListItems(QObject* parent)
    : QAbstractTableModel(parent)
    , FPool(std::make_unique<TRowPool>())
{}

TListItems::~TListItems()
{
    for (TListItem* item : FItems) {
        item->ReleaseDataWithAllRows(); // each buffer zeroed, each shared block as a whole
        item->~TListItem();             // the pool then gives back the storage
    }
}

TListItem& TListItems::Item(qsizetype index) const
{
    if (index < 0 || index >= Count())
        throw Exception(QStringLiteral("Listenindex überschreitet das Maximum (%1)").arg(index));
    return *FItems[static_cast<std::size_t>(index)];
}

qsizetype TListItems::IndexOf(const TListItem& item) const
{
    if (!Updating()) {
        const auto ordered = FItems.begin() + FOrderedCount;
        auto found = std::lower_bound(FItems.begin(), ordered, &item, CaptionLess);
        for (; found != ordered && !CaptionLess(&item, *found); ++found) {
            if (*found == &item)
                return found - FItems.begin();
        }
    }
    // From the end: a row that is not among the ordered ones was appended, and rows are looked for mostly just after.
    const auto found = std::find(FItems.rbegin(), FItems.rend(), &item);
    return found == FItems.rend() ? -1 : FItems.rend() - found - 1;
}

TListItem& TListItems::Add()
{
    if (FItems.size() == FItems.capacity()) // room first: the row is not lost when growing fails
        FItems.reserve(std::max<std::size_t>(16, FItems.size() * 2));
    TListItem* item = FPool->New(*this);
    // A new row has an empty caption, which comes first: it is in order only behind rows without one.
    const bool inOrder = FOrderedCount == Count() && (FItems.empty() || FItems.back()->Caption().isEmpty());
    if (!Updating())
        beginInsertRows(QModelIndex(), static_cast<int>(Count()), static_cast<int>(Count()));
    FItems.push_back(item);
    if (inOrder)
        FOrderedCount = Count();
    if (!Updating())
        endInsertRows();
    return *item;
}

void TListItems::Delete(qsizetype index)
{
    Item(index); // range check
    if (!Updating())
        beginRemoveRows(QModelIndex(), static_cast<int>(index), static_cast<int>(index));
    TListItem* item = FItems[static_cast<std::size_t>(index)];
    FItems.erase(FItems.begin() + index);
    FPool->Delete(item);
    if (index < FSortPendingUpTo)
        --FSortPendingUpTo;
    if (index < FOrderedCount)
        --FOrderedCount;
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
    // The rows go, each buffer zeroed; their slots and the index stay for the rows that come next, as after a lock.
    FPool->DeleteAll(FItems);
    FItems.clear();
    FSortPendingUpTo = 0;
    FOrderedCount = 0;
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
    // The rows appended after the last caption change are in order as far as they follow the sorted ones in order.
    FOrderedCount = std::max<qsizetype>(FSortPendingUpTo, std::min<qsizetype>(FOrderedCount, Count()));
    while (FOrderedCount < Count() &&
           (FOrderedCount == 0 || !CaptionLess(FItems[FOrderedCount], FItems[FOrderedCount - 1])))
        ++FOrderedCount;
    FSortPendingUpTo = 0;
    endResetModel();
}

qsizetype TListItems::RowOfChangingCaption(const TListItem& item) const
{
    return Updating() ? -1 : IndexOf(item);
}

void TListItems::CaptionChanged(qsizetype row)
{
    if (Updating()) {
        FSortPendingUpTo = Count();
        FOrderedCount = 0;
        return;
    }
    emit dataChanged(index(static_cast<int>(row), AccountColumn), index(static_cast<int>(row), AccountColumn));
    // All other rows are in order when the list was, or when this row is the one appended behind the ordered ones.
    const bool othersInOrder = FOrderedCount == Count() || (FOrderedCount == Count() - 1 && row == Count() - 1);
    if (!othersInOrder) {
        SortVisibly();
        return;
    }
    MoveRow(row, PlaceAmongOthers(row));
    FOrderedCount = Count();
}

void TListItems::TellSubItemChanged(TListItem& item, qsizetype subItem)
{
    const int row = static_cast<int>(IndexOf(item));
    const int column = static_cast<int>(subItem) + 1;
    emit dataChanged(index(row, column), index(row, column));
}

// A stable sort keeps the row behind the other rows of an equal caption that stood before it, and before those that
// stood after it: among the others (the list without the row), its place is its old index, held within the range of
// equal captions.
qsizetype TListItems::PlaceAmongOthers(qsizetype row) const
{
    const TListItem* item = FItems[static_cast<std::size_t>(row)];
    const qsizetype others = Count() - 1;
    const auto other = [&](qsizetype i) { return FItems[static_cast<std::size_t>(i < row ? i : i + 1)]; };
    // The first of the others for which the predicate fails, the others being partitioned by it.
    const auto partition = [&](auto before) {
        qsizetype low = 0;
        qsizetype high = others;
        while (low < high) {
            const qsizetype middle = low + (high - low) / 2;
            if (before(other(middle)))
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    };
    const qsizetype lower = partition([&](const TListItem* o) { return CaptionLess(o, item); });
    const qsizetype upper = partition([&](const TListItem* o) { return !CaptionLess(item, o); });
    return std::clamp(row, lower, upper);
}

void TListItems::MoveRow(qsizetype from, qsizetype to)
{
    if (from == to)
        return;
    // The views are told where the row goes in the indexes before the move.
    const int destination = static_cast<int>(to > from ? to + 1 : to);
    beginMoveRows(QModelIndex(), static_cast<int>(from), static_cast<int>(from), QModelIndex(), destination);
    const auto begin = FItems.begin();
    if (to > from)
        std::rotate(begin + from, begin + from + 1, begin + to + 1);
    else
        std::rotate(begin + to, begin + from, begin + from + 1);
    endMoveRows();
}

void TListItems::SortRows(qsizetype count)
{
    const auto begin = FItems.begin();
    const auto end = begin + count;
    // Lists come back from a vault in the order they were saved: checking first spares the sort.
    if (!InCaptionOrder(begin, end))
        StableSortByCaption(begin, end);
}

void TListItems::SortVisibly()
{
    FOrderedCount = Count();
    if (InCaptionOrder(FItems.begin(), FItems.end()))
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<const TListItem*> itemsBefore;
    itemsBefore.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& persistent : before)
        itemsBefore.push_back(FItems[static_cast<std::size_t>(persistent.row())]);

    StableSortByCaption(FItems.begin(), FItems.end());

    std::unordered_map<const TListItem*, int> rowOf;
    for (std::size_t row = 0; row < FItems.size(); ++row)
        rowOf.emplace(FItems[row], static_cast<int>(row));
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
