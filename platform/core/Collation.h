#pragma once

#include <QByteArrayView>

#include <cstdint>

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

// The three weights of one byte.
struct TCollationWeight {
    std::uint32_t Primary;
    std::uint8_t Secondary;
    std::uint8_t Tertiary;
};
TCollationWeight CollationWeightOf(unsigned char byte);
