#include "FuzzSupport.h"

#include "Collation.h"
#include "ListItems.h"

TRows RowsOf(const TListItems& list)
{
    TRows rows;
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

bool SameRows(TRows a, TRows b)
{
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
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
