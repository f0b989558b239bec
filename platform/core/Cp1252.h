#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// Windows code page 1252, the byte encoding of every text inside Tresorix. Bytes stay bytes below the widgets; these
// routines convert at the widget boundary. The five bytes that the code page leaves unassigned (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the C1 controls of the same number, so every byte string survives the trip to Unicode and back.
namespace Cp1252 {

// The Unicode character that a byte stands for.
char16_t ToUnicode(unsigned char byte);

// The byte for a Unicode character, or nothing when the code page cannot hold it.
std::optional<unsigned char> FromUnicode(char32_t ch);

QString Decode(QByteArrayView bytes);

// The bytes of a text, or nothing when any of its characters has no byte: a text is never changed silently.
std::optional<QByteArray> Encode(QStringView text);

// Writes the bytes of a text in UTF-8 to out, which has room for utf8.size() bytes. Returns how many it wrote, or
// nothing when a character has no byte or the text is not UTF-8; then out holds zeros up to there.
std::optional<qsizetype> EncodeUtf8To(QByteArrayView utf8, char* out);

// Index of the first character of the text that the code page cannot hold, or -1 when it can hold all of them.
qsizetype FirstUnencodable(QStringView text);

} // namespace Cp1252
