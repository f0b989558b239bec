#include "Csv.h"

#include <utility>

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

// A character that ends an unquoted run: a separator, a quote or (part of) a line break. A carriage return that is
// not part of a line break stays in the field; the run ends before it all the same and the loop takes it on its own.
bool IsSpecial(QChar c)
{
    return c == u',' || c == u'"' || c == u'\r' || c == u'\n';
}

} // namespace

bool Parse(const QString& text, QList<QStringList>& records, TParseError& error)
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
            while (end < text.size() && !IsSpecial(text[end]))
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
