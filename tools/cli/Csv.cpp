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

// Sixteen bytes tested at once: a comparison gives 0xFF in each byte where it holds, 0 elsewhere.
using TBytes16 = char __attribute__((vector_size(16)));

TBytes16 Load16(const char* at)
{
    TBytes16 bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

// The first byte at or after a position that can end an unquoted field (a comma, a quote, a carriage return or a line
// feed); the end when there is none. Fields are mostly short runs of other bytes: sixteen at a time are tested.
qsizetype NextSpecial(const char* data, qsizetype from, qsizetype size)
{
    const auto special = [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; };
    qsizetype i = from;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 16 <= size; i += 16) {
            const TBytes16 bytes = Load16(data + i);
            const TBytes16 found = (bytes == ',') | (bytes == '"') | (bytes == '\r') | (bytes == '\n');
            std::uint64_t half[2];
            std::memcpy(half, &found, sizeof half);
            if (half[0])
                return i + std::countr_zero(half[0]) / 8;
            if (half[1])
                return i + 8 + std::countr_zero(half[1]) / 8;
        }
    }
    while (i < size && !special(data[i]))
        ++i;
    return i;
}

// How many line feeds the bytes hold. Each lane of a vector counts those in its column, for at most 255 rounds: a
// comparison that holds is 0xFF, which taken away adds one.
qsizetype CountLineFeeds(const char* data, qsizetype size)
{
    using TCounts16 = unsigned char __attribute__((vector_size(16)));
    qsizetype count = 0;
    qsizetype i = 0;
    while (size - i >= 16) {
        TCounts16 lanes{};
        const qsizetype rounds = std::min<qsizetype>((size - i) / 16, 255);
        for (qsizetype round = 0; round < rounds; ++round, i += 16)
            lanes -= std::bit_cast<TCounts16>(Load16(data + i) == '\n');
        for (int lane = 0; lane < 16; ++lane)
            count += lanes[lane];
    }
    return count + std::count(data + i, data + size, '\n');
}

// Whether a line break (LF, or CR LF) starts at a position.
bool LineBreakAt(const char* data, qsizetype size, qsizetype at)
{
    return at < size && (data[at] == '\n' || (data[at] == '\r' && at + 1 < size && data[at + 1] == '\n'));
}

// Reads the record at a position of a checked text on to its end: quoted fields are unquoted in place, and all are
// appended to the fields. Unquoting only ever shortens a field, so what is moved never overwrites what is still to be
// read, and no copy of a field is left anywhere.
void ReadRecord(char* data, qsizetype size, qsizetype& i, std::vector<QByteArrayView>& fields)
{
    for (;;) { // at the start of a field
        qsizetype begin = i;
        qsizetype end = i;
        if (i < size && data[i] == '"') {
            begin = end = ++i;
            for (;;) {
                const void* found = std::memchr(data + i, '"', static_cast<std::size_t>(size - i));
                Q_ASSERT(found); // the check found every quoted field closed
                const qsizetype quote = found ? static_cast<const char*>(found) - data : size;
                if (end != i)
                    std::memmove(data + end, data + i, std::size_t(quote - i));
                end += quote - i;
                i = std::min(quote + 1, size);
                if (i < size && data[i] == '"') { // a doubled quote stands for one
                    data[end] = '"';
                    ++end;
                    ++i;
                    continue;
                }
                break;
            }
        } else {
            // A carriage return that is not part of a line break stays in the field.
            i = NextSpecial(data, i, size);
            while (i < size && data[i] == '\r' && !LineBreakAt(data, size, i))
                i = NextSpecial(data, i + 1, size);
            end = i;
        }
        fields.push_back(QByteArrayView(data + begin, end - begin));
        if (i < size && data[i] == ',') {
            ++i;
            continue;
        }
        break;
    }
    if (i < size) // a line break
        i += data[i] == '\r' ? 2 : 1;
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
    FRead = 0;
    FFields.clear();
    const char* const data = FText.constData();
    const qsizetype size = FText.size();
    // Every record but the last ends in a line feed.
    FRecords = size == 0 ? 0 : 1 + CountLineFeeds(data, size);
    if (Check(error))
        return true;
    FPosition = FText.size(); // nothing of a text that is not well formed is read
    return false;
}

// Only quotes can make a text ill-formed, so the check goes from quote to quote: each one outside a quoted field must
// start a field, and must be closed by one that ends it. A fault's line is worked out only once there is one.
bool TReader::Check(TParseError& error) const
{
    const char* const data = FText.constData();
    const qsizetype size = FText.size();
    const auto quoteFrom = [data, size](qsizetype from) {
        const void* found = std::memchr(data + from, '"', static_cast<std::size_t>(size - from));
        return found ? static_cast<const char*>(found) - data : size;
    };
    const auto fault = [&](qsizetype at, const char* message) {
        error = {1 + std::count(data, data + at, '\n'), QString::fromLatin1(message)};
        return false;
    };
    for (qsizetype open = quoteFrom(0); open < size; open = quoteFrom(open)) {
        if (open > 0 && data[open - 1] != ',' && data[open - 1] != '\n')
            return fault(open, "a quote inside a field that does not start with one");
        qsizetype close = quoteFrom(open + 1);
        while (close + 1 < size && data[close + 1] == '"') // a doubled quote stands for one
            close = quoteFrom(close + 2);
        if (close >= size)
            return fault(open, "a quoted field is not closed");
        const qsizetype after = close + 1;
        if (after < size && data[after] != ',' && !LineBreakAt(data, size, after))
            return fault(after, "text follows a closing quote");
        open = after;
    }
    return true;
}

bool TReader::Next()
{
    FFields.clear();
    if (FPosition >= FText.size())
        return false;
    ReadRecord(FText.data(), FText.size(), FPosition, FFields);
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

void AppendRecord(QString& text, const QStringList& fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            text += u',';
        const QString& field = fields[i];
        if (!NeedsQuotes(field)) {
            text += field;
            continue;
        }
        text += u'"';
        for (QChar c : field) {
            if (c == u'"')
                text += u'"';
            text += c;
        }
        text += u'"';
    }
    text += QStringLiteral("\r\n");
}

qsizetype RecordSizeBound(qsizetype fields, qsizetype characters)
{
    // Every quote doubled, two quotes around each field, a comma after all but the last, CR LF.
    return 2 * characters + 3 * fields + 2;
}

} // namespace Csv
