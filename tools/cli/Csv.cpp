#include "Csv.h"

#include "BurnString.h"

#include <QStringDecoder>

#include <cstring>

namespace Csv {
namespace {

bool NeedsQuotes(const QString& field)
{
    for (QChar c : field) {
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

} // namespace

TTable::~TTable()
{
    BurnString(FText);
}

qsizetype TTable::FieldCount(qsizetype record) const
{
    return FRecordEnds[std::size_t(record)] - FirstField(record);
}

QByteArrayView TTable::Field(qsizetype record, qsizetype field) const
{
    const TSpan span = FFields[std::size_t(FirstField(record) + field)];
    return QByteArrayView(FText).sliced(span.Begin, span.End - span.Begin);
}

QStringList TTable::Record(qsizetype record) const
{
    QStringList fields;
    for (qsizetype field = 0; field < FieldCount(record); ++field)
        fields.append(FieldText(Field(record, field)));
    return fields;
}

QString FieldText(QByteArrayView field)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(field);
}

bool Parse(QByteArray text, TTable& table, TParseError& error)
{
    BurnString(table.FText);
    table.FText = std::move(text);
    // Room for every field and record at once: a separator inside quotes only makes the guess larger.
    const QByteArrayView all(table.FText);
    table.FFields.clear();
    table.FFields.reserve(std::size_t(all.count(',') + all.count('\n') + 1));
    table.FRecordEnds.clear();
    table.FRecordEnds.reserve(std::size_t(all.count('\n') + 1));
    // A quoted field is unquoted where it stands: it only ever gets shorter, so what is moved never overwrites what
    // is still to be read, and no copy of a field is left anywhere.
    char* const data = table.FText.data();
    const qsizetype size = table.FText.size();
    const auto lineBreakAt = [data, size](qsizetype i) {
        return i < size && (data[i] == '\n' || (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n'));
    };
    qsizetype line = 1;
    qsizetype i = 0;
    while (i < size) { // at the start of a record
        for (;;) {     // at the start of a field
            qsizetype begin = i;
            qsizetype end = i;
            if (i < size && data[i] == '"') {
                const qsizetype quoteLine = line;
                begin = end = ++i;
                for (;;) {
                    qsizetype quote = i;
                    for (; quote < size && data[quote] != '"'; ++quote)
                        line += data[quote] == '\n' ? 1 : 0;
                    if (quote == size) {
                        error = {quoteLine, QStringLiteral("a quoted field is not closed")};
                        return false;
                    }
                    if (end != i)
                        std::memmove(data + end, data + i, std::size_t(quote - i));
                    end += quote - i;
                    i = quote + 1;
                    if (i < size && data[i] == '"') { // a doubled quote stands for one
                        data[end++] = '"';
                        ++i;
                        continue;
                    }
                    break;
                }
                if (i < size && data[i] != ',' && !lineBreakAt(i)) {
                    error = {line, QStringLiteral("text follows a closing quote")};
                    return false;
                }
            } else {
                // A carriage return that is not part of a line break stays in the field.
                while (i < size && data[i] != ',' && data[i] != '"' && !lineBreakAt(i))
                    ++i;
                if (i < size && data[i] == '"') {
                    error = {line, QStringLiteral("a quote inside a field that does not start with one")};
                    return false;
                }
                end = i;
            }
            table.FFields.push_back({begin, end});
            if (i < size && data[i] == ',') {
                ++i;
                continue;
            }
            break;
        }
        table.FRecordEnds.push_back(qsizetype(table.FFields.size()));
        if (i < size) { // a line break
            i += data[i] == '\r' ? 2 : 1;
            ++line;
        }
    }
    return true;
}

bool Parse(const QString& text, QList<QStringList>& records, TParseError& error)
{
    records.clear();
    TTable table;
    const bool parsed = Parse(text.toUtf8(), table, error);
    if (parsed) {
        for (qsizetype record = 0; record < table.RecordCount(); ++record)
            records.append(table.Record(record));
    }
    return parsed;
}

QString FormatRecord(const QStringList& fields)
{
    QStringList out;
    out.reserve(fields.size());
    for (const QString& field : fields) {
        if (NeedsQuotes(field))
            out.append(u'"' + QString(field).replace(u'"', QStringLiteral("\"\"")) + u'"');
        else
            out.append(field);
    }
    return out.join(u',') + QStringLiteral("\r\n");
}

} // namespace Csv
