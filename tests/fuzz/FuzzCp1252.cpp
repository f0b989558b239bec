// The code page conversions at the boundary between bytes and text.
//
// Bytes to text and back gives every byte string back unchanged, one character per byte. Text to bytes takes exactly
// the texts whose every character is one that some byte stands for, giving those bytes; any other text is refused,
// with the first character that cannot be held named, and the input field's validator refuses it as well. The input
// is read as bytes, as UTF-16 code units (lone surrogates included) and as UTF-8; valid UTF-8 converts straight to the
// bytes that its text converts to, or is refused as its text is; what is not UTF-8 is refused.
#include "Cp1252.h"
#include "Cp1252Validator.h"
#include "FuzzSupport.h"

#include <QHash>
#include <QString>
#include <QStringDecoder>

#include <algorithm>

namespace {

// Which byte each character stands for, from the decoding of all 256 bytes.
const QHash<char16_t, unsigned char>& ByteOfCharacter()
{
    static const QHash<char16_t, unsigned char> table = [] {
        QHash<char16_t, unsigned char> bytes;
        for (int byte = 0; byte < 256; ++byte)
            bytes.insert(Cp1252::ToUnicode(static_cast<unsigned char>(byte)), static_cast<unsigned char>(byte));
        FUZZ_CHECK(bytes.size() == 256); // no two bytes stand for the same character
        return bytes;
    }();
    return table;
}

void BytesComeBack(const QByteArray& bytes)
{
    const QString text = Cp1252::Decode(bytes);
    FUZZ_CHECK(text.size() == bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        FUZZ_CHECK(text[i].unicode() == Cp1252::ToUnicode(static_cast<unsigned char>(bytes[i])));
    const std::optional<QByteArray> encoded = Cp1252::Encode(text);
    FUZZ_CHECK(encoded.has_value() && *encoded == bytes);
    FUZZ_CHECK(Cp1252::FirstUnencodable(text) == -1);
}

void OnlyHeldTextIsTaken(const QString& text)
{
    const auto& byteOf = ByteOfCharacter();
    qsizetype firstUnheld = -1;
    QByteArray expected;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto found = byteOf.constFind(text[i].unicode());
        if (found == byteOf.constEnd()) {
            firstUnheld = i;
            break;
        }
        expected.append(static_cast<char>(*found));
    }

    FUZZ_CHECK(Cp1252::FirstUnencodable(text) == firstUnheld);
    const std::optional<QByteArray> encoded = Cp1252::Encode(text);
    FUZZ_CHECK(encoded.has_value() == (firstUnheld < 0));
    if (encoded) {
        FUZZ_CHECK(*encoded == expected);
        FUZZ_CHECK(Cp1252::Decode(*encoded) == text);
    }
    for (const QChar c : text) {
        const std::optional<unsigned char> byte = Cp1252::FromUnicode(c.unicode());
        FUZZ_CHECK(byte.has_value() == byteOf.contains(c.unicode()));
        FUZZ_CHECK(!byte || *byte == byteOf.value(c.unicode()));
    }

    const qsizetype firstSeparator =
        std::find_if(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() - 1u < 3u; }) - text.cbegin();
    const bool separator = firstSeparator < text.size();
    const bool endNotKept = !text.isEmpty() && text.back().unicode() <= 0x20;
    for (const TFieldText field : {TFieldText::Entry, TFieldText::Password, TFieldText::AnyCodePage}) {
        TCp1252Validator validator(field);
        QString edited = text;
        int position = 0;
        const bool separates = field != TFieldText::AnyCodePage && separator;
        const bool refused = firstUnheld >= 0 || separates || (field == TFieldText::Password && endNotKept);
        // Text that cannot be stored stays in the field, not yet acceptable: never dropped, never replaced.
        const QValidator::State state = validator.validate(edited, position);
        FUZZ_CHECK(state == (refused ? QValidator::Intermediate : QValidator::Acceptable));
        FUZZ_CHECK(edited == text);
        // The reason names the first character refused, counted from 1.
        const std::optional<TCp1252Validator::TRefusal> why = TCp1252Validator::Refusal(text, field);
        FUZZ_CHECK(why.has_value() == refused);
        if (firstUnheld >= 0 && (!separates || firstUnheld < firstSeparator)) {
            FUZZ_CHECK(why->Why == TCp1252Validator::TWhy::NotInCodePage && why->Character == firstUnheld + 1);
            FUZZ_CHECK(why->CodePoint == text.sliced(firstUnheld).toUcs4().value(0));
        } else if (separates) {
            FUZZ_CHECK(why->Why == TCp1252Validator::TWhy::SeparatesFields && why->Character == firstSeparator + 1);
        } else if (refused) {
            FUZZ_CHECK(why->Why == TCp1252Validator::TWhy::EndNotKept);
        }
    }
}

// Valid UTF-8 goes straight to the code page as its text does.
void Utf8IsTakenAsItsText(const QByteArray& utf8)
{
    QByteArray out(utf8.size(), '\xAA');
    if (!utf8.isValidUtf8()) {
        FUZZ_CHECK(!Cp1252::EncodeUtf8To(utf8, out.data()));
        return;
    }
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(utf8);
    FUZZ_CHECK(!decoder.hasError());
    const std::optional<qsizetype> written = Cp1252::EncodeUtf8To(utf8, out.data());
    const std::optional<QByteArray> encoded = Cp1252::Encode(text);
    FUZZ_CHECK(written.has_value() == encoded.has_value());
    if (written)
        FUZZ_CHECK(out.first(*written) == *encoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    BytesComeBack(bytes);

    QString units(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < units.size(); ++i)
        units[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                               static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    OnlyHeldTextIsTaken(units);
    OnlyHeldTextIsTaken(QString::fromUtf8(bytes));
    Utf8IsTakenAsItsText(bytes);

    // Any code point, those beyond the basic plane (which a text holds as two code units) included.
    if (size >= 4) {
        const char32_t any = data[0] | data[1] << 8 | data[2] << 16 | static_cast<char32_t>(data[3]) << 24;
        const std::optional<unsigned char> byte = Cp1252::FromUnicode(any);
        FUZZ_CHECK(byte.has_value() == (any <= 0xFFFF && ByteOfCharacter().contains(static_cast<char16_t>(any))));
        FUZZ_CHECK(!byte || Cp1252::ToUnicode(*byte) == any);
        const char32_t wide = 0x10000 + any % 0x100000;
        OnlyHeldTextIsTaken(QString::fromUcs4(&wide, 1));
    }
    return 0;
}
