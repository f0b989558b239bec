#include "EntryTable.h"

#include "BurnString.h"
#include "CliError.h"
#include "Cp1252.h"
#include "Csv.h"
#include "ImportFormat.h"
#include "ListItems.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace EntryTable {
namespace {

const QStringList Header = {QStringLiteral("Account"), QStringLiteral("Username"), QStringLiteral("Password")};

QStringList FieldsOf(const TListItem& row)
{
    QStringList fields{Cp1252::Decode(row.Caption())};
    for (qsizetype i = 0; i < 2; ++i)
        fields.append(i < row.SubItemCount() ? Cp1252::Decode(row.SubItem(i)) : QString());
    return fields;
}

} // namespace

QByteArray ToCsv(const TListItems& list)
{
    QString text = Csv::FormatRecord(Header);
    for (qsizetype i = 0; i < list.Count(); ++i) {
        QStringList fields = FieldsOf(list.Item(i));
        text += Csv::FormatRecord(fields);
        for (QString& field : fields)
            BurnString(field);
    }
    QByteArray utf8 = text.toUtf8();
    BurnString(text);
    return utf8;
}

QByteArray ToJson(const TListItems& list)
{
    QJsonArray entries;
    for (qsizetype i = 0; i < list.Count(); ++i) {
        const QStringList fields = FieldsOf(list.Item(i));
        QJsonObject entry;
        for (qsizetype column = 0; column < Header.size(); ++column)
            entry.insert(Header[column], fields[column]);
        entries.append(entry);
    }
    return QJsonDocument(entries).toJson(QJsonDocument::Indented);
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
    const QStringList header = records.Next() ? records.Record() : QStringList();
    if (!format)
        format = TImportFormat::Recognise(header);
    if (!format)
        throw TCliError(ExitUsage, QStringLiteral("the CSV file must start with the header Account,Username,Password "
                                                  "or be an export of KeePassXC, Bitwarden, a Chromium-based browser "
                                                  "or Firefox (see --from)"));
    return TImportReader(*format, header).Read(records, list);
}

} // namespace EntryTable
