#include "Cp1252.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace Cp1252 {
namespace {

// 0x80..0x9F: the range where the code page differs from ISO 8859-1.
constexpr std::array<char16_t, 32> HighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

char16_t ToUnicode(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return HighControls[byte - 0x80];
    return byte;
}

std::optional<unsigned char> FromUnicode(char32_t ch)
{
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF))
        return static_cast<unsigned char>(ch);
    for (std::size_t i = 0; i < HighControls.size(); ++i) {
        if (HighControls[i] == ch)
            return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

QString Decode(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = QChar(ToUnicode(static_cast<unsigned char>(bytes[i])));
    return text;
}

std::optional<qsizetype> EncodeUtf8To(QByteArrayView utf8, char* out)
{
    const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
    const qsizetype size = utf8.size();
    qsizetype written = 0;
    const auto refuse = [&] {
        explicit_bzero(out, static_cast<std::size_t>(written)); // what was converted may be part of a password
        return std::nullopt;
    };
    for (qsizetype i = 0; i < size;) {
        // A run of ASCII, eight bytes at a time, is its own bytes.
        qsizetype ascii = i;
        for (std::uint64_t eight = 0; ascii + 8 <= size; ascii += 8) {
            std::memcpy(&eight, in + ascii, 8);
            if (eight & 0x8080808080808080u)
                break;
        }
        while (ascii < size && in[ascii] < 0x80)
            ++ascii;
        std::memcpy(out + written, in + i, static_cast<std::size_t>(ascii - i));
        written += ascii - i;
        i = ascii;
        if (i == size)
            break;
        // Two bytes or three: four are beyond the Basic Plane, which the code page never reaches. A sequence that is
        // not UTF-8 (a stray continuation byte, one cut short, a character in more bytes than it needs) is refused
        // as well.
        const unsigned char lead = in[i];
        const qsizetype length = lead >= 0xE0 ? 3 : 2;
        if (lead < 0xC2 || lead >= 0xF0 || i + length > size)
            return refuse();
        char32_t ch = lead & (length == 2 ? 0x1F : 0x0F);
        for (qsizetype k = 1; k < length; ++k) {
            if ((in[i + k] & 0xC0) != 0x80)
                return refuse();
            ch = ch << 6 | (in[i + k] & 0x3F);
        }
        if (length == 3 && ch < 0x800)
            return refuse();
        const auto byte = FromUnicode(ch);
        if (!byte)
            return refuse();
        out[written++] = static_cast<char>(*byte);
        i += length;
    }
    return written;
}

std::optional<QByteArray> Encode(QStringView text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) { // where the code page is Latin-1
            out[i] = static_cast<char>(unit);
            continue;
        }
        // A surrogate half is never a character of the code page, so UTF-16 units can be mapped one by one.
        const auto byte = FromUnicode(unit);
        if (!byte) {
            explicit_bzero(out, static_cast<std::size_t>(i)); // what was converted may be part of a password
            return std::nullopt;
        }
        out[i] = static_cast<char>(*byte);
    }
    return bytes;
}

qsizetype FirstUnencodable(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!FromUnicode(text[i].unicode()))
            return i;
    }
    return -1;
}

} // namespace Cp1252
