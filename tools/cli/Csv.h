#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

// Comma-separated values as RFC 4180 has them: fields separated by commas, records by line breaks, a field in double
// quotes when it holds a comma, a quote or a line break, and a quote inside such a field doubled.
namespace Csv {

struct TParseError {
    qsizetype Line = 0; // 1-based line of the text where the fault is
    QString Message;
};

// Reads the records of a text in UTF-8 one after the other, each field a part of the text itself, unquoted where it
// stands: no string per field, no table of them, and one buffer to burn. The characters that make up the CSV are
// ASCII, which no other character's UTF-8 contains. A line break may be CR LF or LF; the last record may end without
// one.
class TReader {
public:
    TReader() = default;
    TReader(const TReader&) = delete;
    TReader& operator=(const TReader&) = delete;
    ~TReader();

    // Takes the text, to burn it when done, and checks all of it: false, with the error, when it is not well formed.
    bool Open(QByteArray text, TParseError& error);
    // Goes to the next record; false after the last one, and at once after a text that is not well formed. Its fields
    // stay valid until the next call.
    bool Next();
    const std::vector<QByteArrayView>& Fields() const { return FFields; }
    QStringList Record() const;
    // What is still to be read: at most so many records (blank lines among them), and the bytes.
    qsizetype RecordsLeft() const { return FRecords - FRead; }
    qsizetype BytesLeft() const { return FText.size() - FPosition; }

private:
    bool Check(TParseError& error) const;

    QByteArray FText;
    qsizetype FPosition = 0;
    qsizetype FRecords = 0;
    qsizetype FRead = 0;
    std::vector<QByteArrayView> FFields; // of the record last read
};

// A field's UTF-8 as text, with a byte-order mark at its start kept as the character it is.
QString FieldText(QByteArrayView field);

// Splits a text of whole characters into records of fields. Returns false and fills the error when the text is not
// well formed.
bool Parse(const QString& text, QList<QStringList>& records, TParseError& error);

// One record, with CR LF at its end, added to the end of the text, with no copy of a field made on the way.
void AppendRecord(QString& text, const QStringList& fields);
// How long a record of so many fields, of so many characters in all, can be at most.
qsizetype RecordSizeBound(qsizetype fields, qsizetype characters);

} // namespace Csv
