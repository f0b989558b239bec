#include "FuzzSupport.h"

#include "Collation.h"
#include "ListItems.h"

#include <QHash>

#include <algorithm>
#include <vector>

TRows RowsOf(const TListItems& list)
{
    TRows rows;
    rows.reserve(list.Count());
    for (qsizetype i = 0; i < list.Count(); ++i) {
        const TListItem& item = list.Item(i);
        const auto sub = [&item](qsizetype index) {
            return index < item.SubItemCount() ? item.SubItem(index).toByteArray() : QByteArray();
        };
        rows.append({item.Caption().toByteArray(), sub(0), sub(1)});
    }
    return rows;
}

void FillList(TListItems& list, const TRows& rows)
{
    list.BeginUpdate();
    list.Clear();
    for (const TRow& row : rows)
        list.Add().Assign(row.Account, row.Username, row.Password);
    list.EndUpdate();
}

TRows RowsWithoutSeparators(QByteArrayView bytes)
{
    TRows rows;
    TRow row;
    int field = 0;
    const auto fieldBytes = [&row](int index) -> QByteArray* {
        switch (index) {
        case 0: return &row.Account;
        case 1: return &row.Username;
        case 2: return &row.Password;
        default: return nullptr;
        }
    };
    for (char c : bytes) {
        if (c == '\x01') {
            rows.append(std::exchange(row, TRow()));
            field = 0;
        } else if (c == '\x02' || c == '\x03') {
            ++field;
        } else if (QByteArray* target = fieldBytes(field)) {
            target->append(c);
        }
    }
    rows.append(row);
    return rows;
}

bool HoldsSeparator(const TRows& rows)
{
    const auto holds = [](const QByteArray& field) {
        return field.contains('\x01') || field.contains('\x02') || field.contains('\x03');
    };
    return std::any_of(rows.begin(), rows.end(), [&holds](const TRow& row) {
        return holds(row.Account) || holds(row.Username) || holds(row.Password);
    });
}

// Rows grouped by a hash of their content: sorting both sides by the rows themselves compared every field of a row many
// times over, which took most of the harnesses' time. Rows of one hash are nearly always equal; where they are not,
// the group is sorted by content.
bool SameRows(const TRows& a, const TRows& b)
{
    if (a.size() != b.size())
        return false;
    using THashed = std::pair<std::size_t, const TRow*>;
    const auto hashed = [](const TRows& rows) {
        std::vector<THashed> result;
        result.reserve(static_cast<std::size_t>(rows.size()));
        for (const TRow& row : rows)
            result.emplace_back(qHashMulti(0, row.Account, row.Username, row.Password), &row);
        std::sort(result.begin(), result.end(), [](const THashed& l, const THashed& r) { return l.first < r.first; });
        return result;
    };
    std::vector<THashed> left = hashed(a);
    std::vector<THashed> right = hashed(b);
    for (std::size_t begin = 0; begin < left.size();) {
        std::size_t end = begin + 1;
        while (end < left.size() && left[end].first == left[begin].first)
            ++end;
        if (right[begin].first != left[begin].first || (end < right.size() && right[end].first == left[begin].first) ||
            right[end - 1].first != left[begin].first)
            return false;
        const auto allLike = [&](const std::vector<THashed>& side) {
            return std::all_of(side.begin() + begin, side.begin() + end,
                               [&](const THashed& h) { return *h.second == *left[begin].second; });
        };
        if (!allLike(left) || !allLike(right)) {
            const auto byContent = [](const THashed& l, const THashed& r) { return *l.second < *r.second; };
            std::sort(left.begin() + begin, left.begin() + end, byContent);
            std::sort(right.begin() + begin, right.begin() + end, byContent);
            for (std::size_t i = begin; i < end; ++i) {
                if (!(*left[i].second == *right[i].second))
                    return false;
            }
        }
        begin = end;
    }
    return true;
}

bool InListOrder(const TListItems& list)
{
    qsizetype first = 0, last = list.Count() - 1; // the rows with an Account lie in between
    while (first < list.Count() && list.Item(first).Caption().isEmpty())
        ++first;
    while (last >= first && list.Item(last).Caption().isEmpty())
        --last;
    for (qsizetype i = first; i <= last; ++i) {
        if (list.Item(i).Caption().isEmpty())
            return false;
        if (i > first && lstrcmpA(list.Item(i - 1).Caption(), list.Item(i).Caption()) > 0)
            return false;
    }
    return true;
}

bool Blank(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

TRows AfterTrimming(TRows rows)
{
    while (!rows.isEmpty()) {
        TRow& last = rows.back();
        for (QByteArray* field : {&last.Password, &last.Username, &last.Account}) {
            qsizetype kept = field->size();
            while (kept > 0 && static_cast<unsigned char>(field->at(kept - 1)) <= 0x20)
                --kept;
            field->truncate(kept);
            if (kept > 0)
                return rows;
        }
        rows.removeLast();
    }
    return rows;
}
