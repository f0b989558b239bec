#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <tuple>

class TListItems;

// What the harnesses share: the check that ends a run with a finding, a reader that cuts an input into parts, and
// entry lists as plain values that can be compared.

[[noreturn]] inline void FuzzFailure(const char* file, int line, const char* condition)
{
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
    std::abort();
}

// Unlike assert, also checked in builds with NDEBUG: a property that fails is the finding.
#define FUZZ_CHECK(condition) ((condition) ? void() : FuzzFailure(__FILE__, __LINE__, #condition))

// Takes an input apart from the front; past its end every byte reads as 0 and every part as empty.
class TFuzzInput {
public:
    TFuzzInput(const std::uint8_t* data, std::size_t size)
        : FData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))
    {}

    bool AtEnd() const { return FData.isEmpty(); }

    unsigned char Byte()
    {
        if (FData.isEmpty())
            return 0;
        const auto byte = static_cast<unsigned char>(FData.front());
        FData = FData.sliced(1);
        return byte;
    }

    // Up to count bytes.
    QByteArray Bytes(qsizetype count)
    {
        const QByteArrayView taken = FData.first(std::clamp<qsizetype>(count, 0, FData.size()));
        FData = FData.sliced(taken.size());
        return taken.toByteArray();
    }

    // A part whose length is the next byte modulo limit + 1 (at most 255 bytes).
    QByteArray Part(unsigned limit = 255) { return Bytes(Byte() % (limit + 1)); }

    QByteArray Rest() { return Bytes(FData.size()); }

private:
    QByteArrayView FData;
};

// One entry as plain bytes.
struct TRow {
    QByteArray Account, Username, Password;

    friend bool operator==(const TRow& a, const TRow& b)
    {
        return std::tie(a.Account, a.Username, a.Password) == std::tie(b.Account, b.Username, b.Password);
    }
    friend bool operator<(const TRow& a, const TRow& b)
    {
        return std::tie(a.Account, a.Username, a.Password) < std::tie(b.Account, b.Username, b.Password);
    }
};
using TRows = QList<TRow>;

// The rows of a list in list order; a missing sub-item reads as empty.
TRows RowsOf(const TListItems& list);

// Fills the list with the rows, in this order, as a vault fills it.
void FillList(TListItems& list, const TRows& rows);

// Rows that a vault text can hold: the bytes cut at every 0x01 into rows and each row at every 0x02 or 0x03 into at
// most three fields (what follows a third separator is dropped), so that no field holds a separator byte.
TRows RowsWithoutSeparators(QByteArrayView bytes);

bool HoldsSeparator(const TRows& rows);

// Equal as collections: the list's own order of rows with equal Accounts is not fixed.
bool SameRows(const TRows& a, const TRows& b);

// Whether the list's rows stand in the order of their Accounts. Rows with an empty Account come first, or stay at the
// end where they were appended: setting an empty caption on a new row changes nothing and does not sort.
bool InListOrder(const TListItems& list);

// What a key file gives back of rows written in this order: the stored text loses its trailing bytes 0x00 to 0x20,
// which are the end of the last field that holds any other byte. Fields after it come back empty, and rows that hold
// nothing but such bytes are lost whole.
TRows AfterTrimming(TRows rows);

// Whether every byte is 0x00 to 0x20.
bool Blank(QByteArrayView bytes);
