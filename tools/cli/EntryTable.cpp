#include "EntryTable.h"

#include "BurnString.h"
#include "CliError.h"
#include "Cp1252.h"
#include "Csv.h"
#include "ImportFormat.h"
#include "ListItems.h"
#include "OnExit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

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

TImportSummary FromCsv(const QByteArray& utf8, TListItems& list, const TImportFormat* format)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(utf8);
    if (decoder.hasError()) {
        BurnString(text);
        throw TCliError(ExitUsage, QStringLiteral("the CSV file is not UTF-8 text"));
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    QList<QStringList> records;
    // The fields are burnt however the reading ends.
    const TOnExit burnRecords([&records] {
        for (QStringList& fields : records) {
            for (QString& field : fields)
                BurnString(field);
        }
    });

    Csv::TParseError error;
    const bool parsed = Csv::Parse(text, records, error);
    BurnString(text);
    if (!parsed)
        throw TCliError(ExitUsage, QStringLiteral("line %1 of the CSV file: %2").arg(error.Line).arg(error.Message));
    const QStringList header = records.value(0);
    if (!format)
        format = TImportFormat::Recognise(header);
    if (!format)
        throw TCliError(ExitUsage, QStringLiteral("the CSV file must start with the header Account,Username,Password "
                                                  "or be an export of KeePassXC, Bitwarden, a Chromium-based browser "
                                                  "or Firefox (see --from)"));
    return TImportReader(*format, header).Read(records, list);
}

} // namespace EntryTable
