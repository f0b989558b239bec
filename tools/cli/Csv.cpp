#include "Csv.h"

#include "BurnString.h"

#include <QStringDecoder>

#include <algorithm>
#include <bit>
#include <cstdint>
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

// The first byte at or after a position that can end an unquoted field (a comma, a quote, a carriage return or a line
// feed); the end when there is none. Fields are mostly short runs of other bytes: eight at a time are tested at once.
qsizetype NextSpecial(const char* data, qsizetype from, qsizetype size)
{
    const auto special = [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
    qsizetype i = from;
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t Ones = 0x0101010101010101u;
        // The bytes of a word equal to that byte have their high bit set; above the first such byte, others may too.
        const auto equalTo = [](std::uint64_t word, char byte) {
            const std::uint64_t x = word ^ (static_cast<unsigned char>(byte) * Ones);
            return (x - Ones) & ~x & (0x80 * Ones);
        };
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + i, 8);
            const std::uint64_t found =
                equalTo(word, ',') | equalTo(word, '"') | equalTo(word, '\r') | equalTo(word, '\n');
            if (found)
                return i + std::countr_zero(found) / 8;
        }
    }
    while (i < size && !special(data[i]))
        ++i;
    return i;
}

// Reads the record at a position of the text on to its end. With fields, quoted ones are unquoted in place and all
// are appended there; without, the record is only checked and the text stays as it is. Unquoting only ever shortens a
// field, so what is moved never overwrites what is still to be read, and no copy of a field is left anywhere.
bool ReadRecord(char* data, qsizetype size, qsizetype& i, qsizetype& line, std::vector<QByteArrayView>* fields,
                TParseError& error)
{
    const auto lineBreakAt = [data, size](qsizetype at) {
        return at < size && (data[at] == '\n' || (data[at] == '\r' && at + 1 < size && data[at + 1] == '\n'));
    };
    for (;;) { // at the start of a field
        qsizetype begin = i;
        qsizetype end = i;
        if (i < size && data[i] == '"') {
            const qsizetype quoteLine = line;
            begin = end = ++i;
            for (;;) {
                const void* found = std::memchr(data + i, '"', static_cast<std::size_t>(size - i));
                const qsizetype quote = found ? static_cast<const char*>(found) - data : size;
                line += std::count(data + i, data + quote, '\n');
                if (quote == size) {
                    error = {quoteLine, QStringLiteral("a quoted field is not closed")};
                    return false;
                }
                if (fields && end != i)
                    std::memmove(data + end, data + i, std::size_t(quote - i));
                end += quote - i;
                i = quote + 1;
                if (i < size && data[i] == '"') { // a doubled quote stands for one
                    if (fields)
                        data[end] = '"';
                    ++end;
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
            i = NextSpecial(data, i, size);
            while (i < size && data[i] == '\r' && !lineBreakAt(i))
                i = NextSpecial(data, i + 1, size);
            if (i < size && data[i] == '"') {
                error = {line, QStringLiteral("a quote inside a field that does not start with one")};
                return false;
            }
            end = i;
        }
        if (fields)
            fields->push_back(QByteArrayView(data + begin, end - begin));
        if (i < size && data[i] == ',') {
            ++i;
            continue;
        }
        break;
    }
    if (i < size) { // a line break
        i += data[i] == '\r' ? 2 : 1;
        ++line;
    }
    return true;
}

} // namespace

TReader::~TReader()
{
    BurnString(FText);
}

bool TReader::Open(QByteArray text, TParseError& error)
{
    BurnString(FText);
    FText = std::move(text);
    FPosition = 0;
    FLine = 1;
    FRecords = 0;
    FRead = 0;
    FFields.clear();
    const qsizetype size = FText.size();
    qsizetype at = 0;
    qsizetype line = 1;
    for (; at < size; ++FRecords) {
        if (!ReadRecord(FText.data(), size, at, line, nullptr, error))
            return false;
    }
    return true;
}

bool TReader::Next()
{
    FFields.clear();
    if (FPosition >= FText.size())
        return false;
    TParseError checked; // the whole text was checked when it was opened
    ReadRecord(FText.data(), FText.size(), FPosition, FLine, &FFields, checked);
    ++FRead;
    return true;
}

QStringList TReader::Record() const
{
    QStringList fields;
    for (const QByteArrayView field : FFields)
        fields.append(FieldText(field));
    return fields;
}

QString FieldText(QByteArrayView field)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(field);
}

bool Parse(const QString& text, QList<QStringList>& records, TParseError& error)
{
    records.clear();
    TReader reader;
    if (!reader.Open(text.toUtf8(), error))
        return false;
    while (reader.Next())
        records.append(reader.Record());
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
