// The command-line tool's CSV reader and the import of an entry table from it, in our own format or another password
// manager's or browser's.
//
// The input, decoded as UTF-8, is read as CSV as a plain character-by-character reader reads it: what reads without
// an error, written again record by record, reads back to the same records; an error names a line of the text.
//
// The input is UTF-8 for the import exactly where it is for Qt's decoder. It is imported: it is accepted or refused
// with an input error and a message. What is accepted are exactly the rows of the table, read by the rules of the
// format its header shows (our own: every row; another: the rows with a password, the Account from the title or else
// the URL's host), in code page 1252 and without separator bytes; a key file keeps them all, up to entries with nothing
// in them that come last, which its trimmed text cannot hold; and the entries exported as CSV again import to the same
// rows.
#include "CliError.h"
#include "Cp1252.h"
#include "Csv.h"
#include "EntryCodec.h"
#include "EntryTable.h"
#include "FuzzSupport.h"
#include "ImportFormat.h"
#include "ListItems.h"

#include <QString>
#include <QStringDecoder>

#include <utility>

namespace {

// The reader as it first was: character by character over the decoded text, a string per field. The reader in use
// works on the UTF-8 in place; both must read every text alike.
bool IsSpecialReference(QChar c)
{
    return c == u',' || c == u'"' || c == u'\r' || c == u'\n';
}

bool ReferenceParse(const QString& text, QList<QStringList>& records, Csv::TParseError& error)
{
    enum { FieldStart, Unquoted, Quoted, AfterQuote } state = FieldStart;
    records.clear();
    QStringList record;
    QString field;
    bool recordOpen = false;
    qsizetype line = 1;
    qsizetype quoteLine = 0;

    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool crlf = c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
        const bool lineBreak = c == u'\n' || crlf;
        if (state == Quoted) {
            if (c == u'"') {
                state = AfterQuote;
                continue;
            }
            // The run up to the next quote goes in at once, as an unquoted one does.
            qsizetype end = i;
            for (; end < text.size() && text[end] != u'"'; ++end)
                line += text[end] == u'\n' ? 1 : 0;
            field.append(QStringView(text).sliced(i, end - i));
            i = end - 1;
            continue;
        }
        if (state == AfterQuote && c == u'"') { // a doubled quote stands for one
            field.append(c);
            state = Quoted;
            continue;
        }
        if (state == AfterQuote && c != u',' && !lineBreak) {
            error = {line, QStringLiteral("text follows a closing quote")};
            return false;
        }
        if (state == FieldStart && c == u'"') {
            state = Quoted;
            quoteLine = line;
            recordOpen = true;
            continue;
        }
        if (c == u'"') {
            error = {line, QStringLiteral("a quote inside a field that does not start with one")};
            return false;
        }
        if (c == u',') {
            record.append(std::exchange(field, QString()));
            state = FieldStart;
            recordOpen = true;
        } else if (lineBreak) {
            i += crlf ? 1 : 0;
            record.append(std::exchange(field, QString()));
            records.append(std::exchange(record, QStringList()));
            state = FieldStart;
            recordOpen = false;
            ++line;
        } else {
            // The rest of the unquoted run goes in at once: one buffer for the field, not one per character, which
            // would leave the earlier ones (parts of a password) behind in freed memory.
            qsizetype end = i + 1;
            while (end < text.size() && !IsSpecialReference(text[end]))
                ++end;
            field.append(QStringView(text).sliced(i, end - i));
            i = end - 1;
            state = Unquoted;
            recordOpen = true;
        }
    }
    if (state == Quoted) {
        error = {quoteLine, QStringLiteral("a quoted field is not closed")};
        return false;
    }
    if (recordOpen) { // the last record may end without a line break
        record.append(field);
        records.append(record);
    }
    return true;
}

qsizetype LineCount(const QString& text)
{
    return text.count(u'\n') + 1;
}

QString Formatted(const QList<QStringList>& records)
{
    QString text;
    for (const QStringList& record : records)
        Csv::AppendRecord(text, record);
    return text;
}

void CsvReadsBack(const QString& text)
{
    QList<QStringList> records;
    Csv::TParseError error;
    QList<QStringList> expected;
    Csv::TParseError expectedError;
    const bool parsed = Csv::Parse(text, records, error);
    FUZZ_CHECK(parsed == ReferenceParse(text, expected, expectedError));
    FUZZ_CHECK(parsed ? records == expected
                      : error.Line == expectedError.Line && error.Message == expectedError.Message);
    if (!parsed) {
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

QByteArray Encoded(const QString& field)
{
    const std::optional<QByteArray> bytes = Cp1252::Encode(field);
    FUZZ_CHECK(bytes.has_value());
    return *bytes;
}

// The rows of a table that was imported, by the rules of the format its header shows.
TRows TableRows(QString text)
{
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QList<QStringList> records;
    Csv::TParseError error;
    FUZZ_CHECK(ReferenceParse(text, records, error));
    FUZZ_CHECK(!records.isEmpty());
    const QStringList& header = records.first();
    const TImportFormat* format = TImportFormat::Recognise(header);
    FUZZ_CHECK(format != nullptr);
    const auto column = [&header](const QString& name) { return name.isEmpty() ? -1 : header.indexOf(name); };
    const qsizetype title = column(format->TitleColumn), url = column(format->UrlColumn);
    const qsizetype username = column(format->UsernameColumn), password = column(format->PasswordColumn);

    TRows rows;
    for (qsizetype i = 1; i < records.size(); ++i) {
        const QStringList& fields = records[i];
        if (fields.size() == 1 && fields.first().isEmpty())
            continue;
        FUZZ_CHECK(fields.size() == header.size());
        if (!format->Own && fields[password].isEmpty())
            continue;
        const QString titleText = title < 0 ? QString() : fields[title];
        const QString account = !titleText.isEmpty() || url < 0 ? titleText : TImportFormat::AccountOfUrl(fields[url]);
        rows.append({Encoded(account), Encoded(fields[username]), Encoded(fields[password])});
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

    // What the key file stores of the list: all of it, but for empty entries at its end.
    TRows kept = rows;
    while (!kept.isEmpty() && kept.back() == TRow())
        kept.removeLast();
    QByteArray text = EntriesToText(list);
    TrimTrailingBlanks(text);
    TListItems stored;
    TextToEntries(stored, text);
    FUZZ_CHECK(SameRows(RowsOf(stored), kept));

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
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(utf8);         // the decoding happens when the result becomes text
    FUZZ_CHECK(decoder.hasError() != utf8.isValidUtf8()); // the import's check is the decoder's
    CsvReadsBack(QString::fromUtf8(utf8));
    ImportKeepsEveryRow(utf8);
    return 0;
}
