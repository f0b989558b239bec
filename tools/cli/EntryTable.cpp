#include "EntryTable.h"

#include "BurnString.h"
#include "CliError.h"
#include "Cp1252.h"
#include "Csv.h"
#include "ImportFormat.h"
#include "ListItems.h"

#include <QScopeGuard>

namespace EntryTable {
namespace {

const QStringList Header = {QStringLiteral("Account"), QStringLiteral("Username"), QStringLiteral("Password")};

// Username (0) or Password (1); empty when the entry has none.
QByteArrayView FieldOf(const TListItem& row, qsizetype index)
{
    return index < row.SubItemCount() ? row.SubItem(index) : QByteArrayView();
}

QStringList FieldsOf(const TListItem& row)
{
    return {Cp1252::Decode(row.Caption()), Cp1252::Decode(FieldOf(row, 0)), Cp1252::Decode(FieldOf(row, 1))};
}

// The characters of the entry's three fields, one for each byte.
qsizetype CharactersOf(const TListItem& row)
{
    return row.Caption().size() + FieldOf(row, 0).size() + FieldOf(row, 1).size();
}

// The text in JSON's quotes, with the escapes QJsonDocument writes.
void AppendJsonString(QString& text, const QString& value)
{
    static constexpr char hex[] = "0123456789abcdef";
    for (QChar c : value) {
        switch (c.unicode()) {
        case u'"': text += QStringLiteral("\\\""); break;
        case u'\\': text += QStringLiteral("\\\\"); break;
        case u'\b': text += QStringLiteral("\\b"); break;
        case u'\f': text += QStringLiteral("\\f"); break;
        case u'\n': text += QStringLiteral("\\n"); break;
        case u'\r': text += QStringLiteral("\\r"); break;
        case u'\t': text += QStringLiteral("\\t"); break;
        default:
            if (c.unicode() < 0x20) {
                text += QStringLiteral("\\u00");
                text += QLatin1Char(hex[c.unicode() >> 4]);
                text += QLatin1Char(hex[c.unicode() & 0xF]);
            } else {
                text += c;
            }
        }
    }
}

} // namespace

// Both texts are made in one buffer as large as they can grow, so that no buffer given up on the way keeps a copy of a
// field; every field and the text are burnt once the UTF-8 is made.
QByteArray ToCsv(const TListItems& list)
{
    qsizetype size = Csv::RecordSizeBound(Header.size(), Header.join(QString()).size());
    for (qsizetype i = 0; i < list.Count(); ++i)
        size += Csv::RecordSizeBound(Header.size(), CharactersOf(list.Item(i)));
    QString text;
    text.reserve(size);
    Csv::AppendRecord(text, Header);
    for (qsizetype i = 0; i < list.Count(); ++i) {
        QStringList fields = FieldsOf(list.Item(i));
        Csv::AppendRecord(text, fields);
        for (QString& field : fields)
            BurnString(field);
    }
    QByteArray utf8 = text.toUtf8();
    BurnString(text);
    return utf8;
}

// As an indented QJsonDocument writes the list: an array of objects, their keys in order.
QByteArray ToJson(const TListItems& list)
{
    static const QString keys[] = {QStringLiteral("Account"), QStringLiteral("Password"), QStringLiteral("Username")};
    static constexpr int columns[] = {0, 2, 1};
    // Each character written as \u00XX at worst; an entry's keys, quotes and indents take less than 100 more.
    qsizetype size = 4;
    for (qsizetype i = 0; i < list.Count(); ++i)
        size += 6 * CharactersOf(list.Item(i)) + 100;
    QString text;
    text.reserve(size);
    text += QStringLiteral("[\n");
    for (qsizetype i = 0; i < list.Count(); ++i) {
        QStringList fields = FieldsOf(list.Item(i));
        text += QStringLiteral("    {\n");
        for (int key = 0; key < 3; ++key) {
            text += QStringLiteral("        \"");
            text += keys[key];
            text += QStringLiteral("\": \"");
            AppendJsonString(text, fields[columns[key]]);
            text += key < 2 ? QStringLiteral("\",\n") : QStringLiteral("\"\n");
        }
        text += i + 1 < list.Count() ? QStringLiteral("    },\n") : QStringLiteral("    }\n");
        for (QString& field : fields)
            BurnString(field);
    }
    text += QStringLiteral("]\n");
    QByteArray utf8 = text.toUtf8();
    BurnString(text);
    return utf8;
}

TImportSummary FromCsv(QByteArray utf8, TListItems& list, const TImportFormat* format)
{
    if (!utf8.isValidUtf8()) {
        BurnString(utf8);
        throw TCliError(ExitUsage, QStringLiteral("the CSV file is not UTF-8 text"));
    }
    // Up to two byte-order marks go: the one that decoding UTF-8 skips, and one that the decoded text starts with.
    const QByteArrayView byteOrderMark("\xEF\xBB\xBF");
    qsizetype start = 0;
    for (int mark = 0; mark < 2 && QByteArrayView(utf8).sliced(start).startsWith(byteOrderMark); ++mark)
        start += byteOrderMark.size();
    utf8.remove(0, start);

    Csv::TReader records; // burns the text however the reading ends
    Csv::TParseError error;
    if (!records.Open(std::move(utf8), error))
        throw TCliError(ExitUsage, QStringLiteral("line %1 of the CSV file: %2").arg(error.Line).arg(error.Message));
    // In a file without a header the first row is an entry, its password included: burnt like any other.
    QStringList header = records.Next() ? records.Record() : QStringList();
    const auto burnHeader = qScopeGuard([&header] {
        for (QString& field : header)
            BurnString(field);
    });
    if (!format)
        format = TImportFormat::Recognise(header);
    if (!format)
        throw TCliError(ExitUsage, QStringLiteral("the CSV file must start with the header Account,Username,Password "
                                                  "or be an export of KeePassXC, Bitwarden, a Chromium-based browser "
                                                  "or Firefox (see --from)"));
    return TImportReader(*format, header).Read(records, list);
}

} // namespace EntryTable
