#pragma once

#include <QByteArrayView>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The order of the entry list: a case-sensitive, accent-aware comparison of code page 1252 texts that gives the same
// result on every machine, whatever LANG or LC_COLLATE say.
//
// Each byte has three weights, compared level by level over the whole text before the next level is looked at:
//  1. primary: controls < white space < punctuation and symbols (in Unicode code point order) < digits < letters a..z,
//     then thorn and micro sign. An accented letter weighs as its base letter (é as e, ß as s, æ as a, œ as o),
//     a superscript digit as its digit. When one text's primary weights are a prefix of the other's, it comes first.
//  2. secondary: the plain letter before its accented forms; accented forms among themselves by their byte.
//  3. tertiary: lower case before upper case.
// Texts that tie on all three levels are ordered by their bytes, so only identical texts compare equal and the order
// is total: a < A < á < Á < b < B.
int lstrcmpA(QByteArrayView left, QByteArrayView right);

// The primary weights of a text's first eight bytes, one byte each, a text's end weighing least: where the prefixes of
// two texts differ, they are ordered as lstrcmpA orders the texts; where they are equal, only lstrcmpA can tell.
// Sorting by the prefix first spares most comparisons the walk to the texts' bytes.
std::uint64_t CollationPrefix(QByteArrayView text);

// A text's collation prefix and its index among the texts of a sort.
struct TCollationKey {
    std::uint64_t Prefix;
    std::size_t Index;
};

// Sorts the keys stably by their prefixes alone: a radix sort, a byte of the prefixes at a time.
void SortByCollationPrefix(std::vector<TCollationKey>& keys);

// The texts 0 to count - 1, which textOf(i) gives, in the order of a stable sort by lstrcmpA: their keys, sorted. Each
// text's prefix is read once; only texts whose prefixes tie have their bytes compared.
template <typename TextOf>
std::vector<TCollationKey> StableCollationOrder(std::size_t count, TextOf textOf)
{
    std::vector<TCollationKey> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        keys.push_back({CollationPrefix(textOf(i)), i});
    SortByCollationPrefix(keys);
    const auto textLess = [&textOf](const TCollationKey& left, const TCollationKey& right) {
        return lstrcmpA(textOf(left.Index), textOf(right.Index)) < 0;
    };
    for (auto run = keys.begin(); run != keys.end();) {
        auto last = run + 1;
        while (last != keys.end() && last->Prefix == run->Prefix)
            ++last;
        if (last - run > 1)
            std::stable_sort(run, last, textLess);
        run = last;
    }
    return keys;
}

// The three weights of one byte.
struct TCollationWeight {
    std::uint32_t Primary;
    std::uint8_t Secondary;
    std::uint8_t Tertiary;
};
TCollationWeight CollationWeightOf(unsigned char byte);
