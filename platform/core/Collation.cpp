#include "Collation.h"

#include "Cp1252.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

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

} // namespace

TCollationWeight CollationWeightOf(unsigned char b)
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

namespace {

struct TWeights {
    std::array<std::uint32_t, 256> Primary{};
    std::array<std::uint8_t, 256> Secondary{};
    std::array<std::uint8_t, 256> Tertiary{};
};

TWeights MakeWeights()
{
    TWeights weights;
    for (std::size_t b = 0; b < 256; ++b) {
        const TCollationWeight weight = CollationWeightOf(static_cast<unsigned char>(b));
        weights.Primary[b] = weight.Primary;
        weights.Secondary[b] = weight.Secondary;
        weights.Tertiary[b] = weight.Tertiary;
    }
    return weights;
}

const TWeights Weights = MakeWeights();

// Each byte's primary weight as its rank among all primary weights of the page, from 1 on: 0 is the end of a text.
std::array<std::uint8_t, 256> MakePrimaryRanks()
{
    std::array<std::uint32_t, 256> sorted = Weights.Primary;
    std::sort(sorted.begin(), sorted.end());
    const auto end = std::unique(sorted.begin(), sorted.end());
    std::array<std::uint8_t, 256> ranks{};
    for (std::size_t b = 0; b < 256; ++b)
        ranks[b] =
            static_cast<std::uint8_t>(1 + (std::lower_bound(sorted.begin(), end, Weights.Primary[b]) - sorted.begin()));
    return ranks;
}

const std::array<std::uint8_t, 256> PrimaryRanks = MakePrimaryRanks();

// Two texts of the same length on one level, from a position on: the order of their weights at the first position
// where they differ, 0 where they do not.
int CompareFrom(const unsigned char* left, const unsigned char* right, qsizetype from, qsizetype size,
                const std::uint8_t* level)
{
    for (qsizetype i = from; i < size; ++i) {
        if (level[left[i]] != level[right[i]])
            return level[left[i]] < level[right[i]] ? -1 : 1;
    }
    return 0;
}

// Where two texts first differ, within their first `size` bytes; `size` when they do not.
qsizetype FirstDifference(const unsigned char* left, const unsigned char* right, qsizetype size)
{
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t l = 0;
        std::uint64_t r = 0;
        std::memcpy(&l, left + i, 8);
        std::memcpy(&r, right + i, 8);
        if (l != r)
            return i +
                   (std::endian::native == std::endian::little ? std::countr_zero(l ^ r) : std::countl_zero(l ^ r)) / 8;
    }
    while (i < size && left[i] == right[i])
        ++i;
    return i;
}

} // namespace

int lstrcmpA(QByteArrayView left, QByteArrayView right)
{
    const auto* l = reinterpret_cast<const unsigned char*>(left.data());
    const auto* r = reinterpret_cast<const unsigned char*>(right.data());
    const qsizetype common = std::min(left.size(), right.size());
    const auto lengths = [&] { return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1); };
    // Equal bytes weigh the same on every level: each level is compared from the first byte that differs.
    const qsizetype first = FirstDifference(l, r, common);
    if (first == common)
        return lengths(); // the same text, or a prefix of the other
    for (qsizetype i = first; i < common; ++i) {
        const std::uint32_t lw = Weights.Primary[l[i]];
        const std::uint32_t rw = Weights.Primary[r[i]];
        if (lw != rw)
            return lw < rw ? -1 : 1;
    }
    if (const int c = lengths())
        return c;
    if (const int c = CompareFrom(l, r, first, common, Weights.Secondary.data()))
        return c;
    if (const int c = CompareFrom(l, r, first, common, Weights.Tertiary.data()))
        return c;
    return l[first] < r[first] ? -1 : 1;
}

std::uint64_t CollationPrefix(QByteArrayView text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype size = std::min<qsizetype>(text.size(), 8);
    std::uint64_t prefix = 0;
    for (qsizetype i = 0; i < 8; ++i)
        prefix = prefix << 8 | (i < size ? PrimaryRanks[bytes[i]] : 0u);
    return prefix;
}

// One byte of the prefixes at a time, from the lowest; a byte that all prefixes have alike is passed over.
void SortByCollationPrefix(std::vector<TCollationKey>& keys)
{
    if (keys.empty())
        return;
    constexpr int Bytes = sizeof(std::uint64_t);
    const auto digit = [](std::uint64_t prefix, int byte) {
        return static_cast<std::size_t>(prefix >> (8 * byte) & 0xFF);
    };
    std::array<std::array<std::size_t, 256>, Bytes> counts{};
    for (const TCollationKey& key : keys) {
        for (int byte = 0; byte < Bytes; ++byte)
            ++counts[byte][digit(key.Prefix, byte)];
    }
    std::vector<TCollationKey> sorted(keys.size());
    for (int byte = 0; byte < Bytes; ++byte) {
        std::array<std::size_t, 256>& next = counts[byte];
        if (next[digit(keys.front().Prefix, byte)] == keys.size())
            continue;
        std::size_t start = 0;
        for (std::size_t& count : next)
            start += std::exchange(count, start);
        for (const TCollationKey& key : keys)
            sorted[next[digit(key.Prefix, byte)]++] = key;
        keys.swap(sorted);
    }
}
