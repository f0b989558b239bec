#pragma once

#include "ListItems.h"

#include <QByteArray>
#include <QStringList>

// A readable notation for vault texts and entry lists in tests: "[1]", "[2]" and "[3]" stand for the separator bytes
// 0x01, 0x02 and 0x03, "[xx]" for any byte in hexadecimal; an entry list reads "Account/Username/Password" per row.
namespace EntryNotation {

inline QByteArray Text(const char* notation)
{
    QByteArray out;
    const QByteArray in(notation);
    for (qsizetype i = 0; i < in.size(); ++i) {
        const qsizetype close = in.indexOf(']', i);
        if (in[i] == '[' && close > i) {
            out.append(static_cast<char>(in.mid(i + 1, close - i - 1).toInt(nullptr, 16)));
            i = close;
        } else {
            out.append(in[i]);
        }
    }
    return out;
}

inline QString Show(QByteArrayView bytes)
{
    QString out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F || b == '/' || b == '[')
            out += QStringLiteral("[%1]").arg(b, b < 0x10 ? 1 : 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(c);
    }
    return out;
}

inline QStringList Rows(const TListItems& list)
{
    QStringList rows;
    for (qsizetype i = 0; i < list.Count(); ++i) {
        const TListItem& item = list.Item(i);
        QStringList fields{Show(item.Caption())};
        for (qsizetype s = 0; s < item.SubItemCount(); ++s)
            fields.append(Show(item.SubItem(s)));
        rows.append(fields.join(QLatin1Char('/')));
    }
    return rows;
}

inline QStringList Rows(const char* joined)
{
    const QString all = QString::fromLatin1(joined);
    return all.isEmpty() ? QStringList() : all.split(QLatin1Char('|'));
}

// Fills a list with rows given as "Account/Username/Password|...", each added as the program adds an entry.
inline void Fill(TListItems& list, const QList<QByteArray>& fields)
{
    for (qsizetype i = 0; i + 2 < fields.size(); i += 3) {
        TListItem& row = list.Add();
        row.SetCaption(fields[i]);
        row.AddSubItem(fields[i + 1]);
        row.AddSubItem(fields[i + 2]);
    }
}

} // namespace EntryNotation
