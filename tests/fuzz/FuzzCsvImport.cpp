// The command-line tool's CSV reader and the import of an entry table from it.
//
// The input, decoded as UTF-8, is read as CSV: what reads without an error, written again record by record, reads
// back to the same records; an error names a line of the text.
//
// The input is imported as an entry table: it is accepted or refused with an input error and a message. What is
// accepted are exactly the table's rows in code page 1252, none holding a separator byte; a key file keeps them all
// (the text that it stores reads back to the same rows, so nothing is lost to the trimming of its end); and the table
// written as CSV again imports to the same rows.
#include "CliError.h"
#include "Cp1252.h"
#include "Csv.h"
#include "EntryCodec.h"
#include "EntryTable.h"
#include "FuzzSupport.h"
#include "ListItems.h"

#include <QString>

namespace {

qsizetype LineCount(const QString& text)
{
    return text.count(u'\n') + 1;
}

QString Formatted(const QList<QStringList>& records)
{
    QString text;
    for (const QStringList& record : records)
        text += Csv::FormatRecord(record);
    return text;
}

void CsvReadsBack(const QString& text)
{
    QList<QStringList> records;
    Csv::TParseError error;
    if (!Csv::Parse(text, records, error)) {
        FUZZ_CHECK(error.Line >= 1 && error.Line <= LineCount(text));
        FUZZ_CHECK(!error.Message.isEmpty());
        return;
    }
    for (const QStringList& record : records)
        FUZZ_CHECK(!record.isEmpty());
    QList<QStringList> again;
    FUZZ_CHECK(Csv::Parse(Formatted(records), again, error));
    FUZZ_CHECK(again == records);
}

// The rows of a table that imports, read by the CSV reader: the records after the header, blank lines left out.
TRows TableRows(QString text)
{
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QList<QStringList> records;
    Csv::TParseError error;
    FUZZ_CHECK(Csv::Parse(text, records, error));
    TRows rows;
    for (qsizetype i = 1; i < records.size(); ++i) {
        const QStringList& fields = records[i];
        if (fields.size() == 1 && fields.first().isEmpty())
            continue;
        FUZZ_CHECK(fields.size() == 3);
        const auto encoded = [](const QString& field) {
            const std::optional<QByteArray> bytes = Cp1252::Encode(field);
            FUZZ_CHECK(bytes.has_value());
            return *bytes;
        };
        rows.append({encoded(fields[0]), encoded(fields[1]), encoded(fields[2])});
    }
    return rows;
}

// Imports, and tells whether the table was accepted.
bool Import(const QByteArray& utf8, TListItems& list)
{
    try {
        EntryTable::FromCsv(utf8, list);
        return true;
    } catch (const TCliError& error) {
        FUZZ_CHECK(error.Code() == ExitUsage);
        FUZZ_CHECK(!error.Message().isEmpty());
        return false;
    }
}

void ImportKeepsEveryRow(const QByteArray& utf8)
{
    TListItems list;
    if (!Import(utf8, list))
        return;
    const TRows rows = RowsOf(list);
    FUZZ_CHECK(!HoldsSeparator(rows));
    FUZZ_CHECK(SameRows(rows, TableRows(QString::fromUtf8(utf8))));

    // What the key file stores of the list.
    QByteArray text = EntriesToText(list);
    TrimTrailingBlanks(text);
    TListItems stored;
    TextToEntries(stored, text);
    FUZZ_CHECK(SameRows(RowsOf(stored), rows));

    // Exported and imported again.
    const QByteArray exported = EntryTable::ToCsv(list);
    TListItems again;
    FUZZ_CHECK(Import(exported, again));
    FUZZ_CHECK(SameRows(RowsOf(again), rows));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray utf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CsvReadsBack(QString::fromUtf8(utf8));
    ImportKeepsEveryRow(utf8);
    return 0;
}
