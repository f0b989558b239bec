#include "Collation.h"

#include "Cp1252.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

struct TWeight {
    std::uint32_t Primary = 0;
    std::uint8_t Secondary = 0;
    std::uint8_t Tertiary = 0;
};

enum : std::uint32_t {
    ControlGroup = 0x000000,
    SpaceGroup = 0x010000,
    SymbolGroup = 0x020000,
    DigitGroup = 0x030000,
    LetterGroup = 0x040000,
};

constexpr int Thorn = 26;
constexpr int Micro = 27;

// Upper-case byte of the code page -> its lower-case byte, or 0 when the byte is no upper-case letter.
constexpr unsigned char LowerOf(unsigned char b)
{
    if (b >= 'A' && b <= 'Z')
        return static_cast<unsigned char>(b + 0x20);
    if (b >= 0xC0 && b <= 0xDE && b != 0xD7)
        return static_cast<unsigned char>(b + 0x20);
    switch (b) {
    case 0x8A: return 0x9A; // S caron
    case 0x8C: return 0x9C; // OE
    case 0x8E: return 0x9E; // Z caron
    case 0x9F: return 0xFF; // Y diaeresis
    default: return 0;
    }
}

// Lower-case letter byte -> its base letter (0 = a ... 25 = z, then thorn), or -1 when the byte is no letter.
constexpr int BaseLetterOf(unsigned char b)
{
    if (b >= 'a' && b <= 'z')
        return b - 'a';
    if (b >= 0xE0 && b <= 0xE6)
        return 'a' - 'a';
    switch (b) {
    case 0x83: return 'f' - 'a';
    case 0x9A: return 's' - 'a';
    case 0x9C: return 'o' - 'a';
    case 0x9E: return 'z' - 'a';
    case 0xAA: return 'a' - 'a';
    case 0xBA: return 'o' - 'a';
    case 0xB5: return Micro;
    case 0xE7: return 'c' - 'a';
    case 0xF0: return 'd' - 'a';
    case 0xF1: return 'n' - 'a';
    case 0xF8: return 'o' - 'a';
    case 0xFD: return 'y' - 'a';
    case 0xFE: return Thorn;
    case 0xFF: return 'y' - 'a';
    case 0xDF: return 's' - 'a';
    default: break;
    }
    if (b >= 0xE8 && b <= 0xEB)
        return 'e' - 'a';
    if (b >= 0xEC && b <= 0xEF)
        return 'i' - 'a';
    if (b >= 0xF2 && b <= 0xF6)
        return 'o' - 'a';
    if (b >= 0xF9 && b <= 0xFC)
        return 'u' - 'a';
    return -1;
}

constexpr int DigitOf(unsigned char b)
{
    if (b >= '0' && b <= '9')
        return b - '0';
    switch (b) {
    case 0xB9: return 1;
    case 0xB2: return 2;
    case 0xB3: return 3;
    default: return -1;
    }
}

constexpr bool IsControl(unsigned char b)
{
    return (b < 0x20 && !(b >= 0x09 && b <= 0x0D)) || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 ||
           b == 0x9D;
}

constexpr bool IsSpace(unsigned char b)
{
    return (b >= 0x09 && b <= 0x0D) || b == 0x20 || b == 0xA0;
}

TWeight WeightOf(unsigned char b)
{
    const char16_t unicode = Cp1252::ToUnicode(b);
    if (IsControl(b))
        return {ControlGroup + unicode, 0, 0};
    if (IsSpace(b))
        return {SpaceGroup + unicode, 0, 0};
    if (const int digit = DigitOf(b); digit >= 0)
        return {DigitGroup + static_cast<std::uint32_t>(digit), static_cast<std::uint8_t>(b > 0x7F ? b : 0), 0};
    const unsigned char lower = LowerOf(b);
    const unsigned char letter = lower ? lower : b;
    if (const int base = BaseLetterOf(letter); base >= 0) {
        const bool plain = letter < 0x80;
        return {LetterGroup + static_cast<std::uint32_t>(base), static_cast<std::uint8_t>(plain ? 0 : letter),
                static_cast<std::uint8_t>(lower ? 1 : 0)};
    }
    return {SymbolGroup + unicode, 0, 0};
}

std::array<TWeight, 256> MakeWeights()
{
    std::array<TWeight, 256> weights{};
    for (int b = 0; b < 256; ++b)
        weights[static_cast<std::size_t>(b)] = WeightOf(static_cast<unsigned char>(b));
    return weights;
}

const std::array<TWeight, 256> Weights = MakeWeights();

const TWeight& At(QByteArrayView text, qsizetype i)
{
    return Weights[static_cast<unsigned char>(text[i])];
}

template <typename Level>
int CompareLevel(QByteArrayView left, QByteArrayView right, Level level)
{
    for (qsizetype i = 0; i < left.size(); ++i) {
        const auto l = level(At(left, i));
        const auto r = level(At(right, i));
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

} // namespace

int lstrcmpA(QByteArrayView left, QByteArrayView right)
{
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        const std::uint32_t l = At(left, i).Primary;
        const std::uint32_t r = At(right, i).Primary;
        if (l != r)
            return l < r ? -1 : 1;
    }
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    if (const int c = CompareLevel(left, right, [](const TWeight& w) { return w.Secondary; }))
        return c;
    if (const int c = CompareLevel(left, right, [](const TWeight& w) { return w.Tertiary; }))
        return c;
    if (common == 0)
        return 0;
    const int raw = std::memcmp(left.data(), right.data(), static_cast<std::size_t>(common));
    return raw < 0 ? -1 : (raw > 0 ? 1 : 0);
}
