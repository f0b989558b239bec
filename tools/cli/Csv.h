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

// The records of a text in UTF-8, each field a part of the text itself, unquoted where it stands: no string per field,
// and one buffer to burn. The characters that make up the CSV are ASCII, which no other character's UTF-8 contains.
class TTable {
public:
    TTable() = default;
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;
    ~TTable();

    qsizetype RecordCount() const { return static_cast<qsizetype>(FRecordEnds.size()); }
    qsizetype FieldCount(qsizetype record) const;
    QByteArrayView Field(qsizetype record, qsizetype field) const; // UTF-8
    QStringList Record(qsizetype record) const;

private:
    friend bool Parse(QByteArray text, TTable& table, TParseError& error);

    struct TSpan {
        qsizetype Begin;
        qsizetype End;
    };

    qsizetype FirstField(qsizetype record) const { return record == 0 ? 0 : FRecordEnds[std::size_t(record - 1)]; }

    QByteArray FText;
    std::vector<TSpan> FFields;         // where each field stands in the text
    std::vector<qsizetype> FRecordEnds; // where each record's fields end among the fields
};

// A field's UTF-8 as text, with a byte-order mark at its start kept as the character it is.
QString FieldText(QByteArrayView field);

// Splits a text in UTF-8 into records of fields; the table keeps the text and burns it. A line break may be CR LF or
// LF; the last record may end without one. Returns false and fills the error when the text is not well formed; the
// table then holds the records before it.
bool Parse(QByteArray text, TTable& table, TParseError& error);
// The same for a text of whole characters, each record as a list of strings.
bool Parse(const QString& text, QList<QStringList>& records, TParseError& error);

// One record, with CR LF at its end.
QString FormatRecord(const QStringList& fields);

} // namespace Csv
