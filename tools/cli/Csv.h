#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Comma-separated values as RFC 4180 has them: fields separated by commas, records by line breaks, a field in double
// quotes when it holds a comma, a quote or a line break, and a quote inside such a field doubled.
namespace Csv {

struct TParseError {
    qsizetype Line = 0; // 1-based line of the text where the fault is
    QString Message;
};

// Splits a text into records of fields. A line break may be CR LF or LF; the last record may end without one.
// Returns false and fills the error when the text is not well formed.
bool Parse(const QString& text, QList<QStringList>& records, TParseError& error);

// One record, with CR LF at its end.
QString FormatRecord(const QStringList& fields);

} // namespace Csv
