#include "Cp1252.h"

#include <array>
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

std::optional<QByteArray> Encode(QStringView text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate half is never a character of the code page, so UTF-16 units can be mapped one by one.
        const auto byte = FromUnicode(text[i].unicode());
        if (!byte) {
            explicit_bzero(bytes.data(), static_cast<std::size_t>(i)); // what was converted may be part of a password
            return std::nullopt;
        }
        bytes[i] = static_cast<char>(*byte);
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
