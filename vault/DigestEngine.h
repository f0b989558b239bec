#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>

// The vault digest: the MD5 compression function over 64-byte blocks with a closing of its own. The length field of
// the last block is always zero, and when 56 to 62 bytes are left for the last block no 0x80 marker survives and
// byte 63 of that block keeps what the block buffer held before. Every stored vault carries a digest made this way,
// so the engine keeps its block buffer from one call to the next exactly as described below; a textbook MD5 gives
// other values.
//
// The result of a completed digest is "0;" followed by the chaining words A, B, C and D, least significant byte
// first: 18 bytes.
class TDigestEngine {
public:
    static constexpr qsizetype DigestSize = 18;

    TDigestEngine();
    ~TDigestEngine();
    // A copy goes on from the same state: a text fed so far can be closed in several ways.
    TDigestEngine(const TDigestEngine&) = default;
    TDigestEngine& operator=(const TDigestEngine&) = default;

    // Restores the initial chaining words; the block buffer and its fill stay as they are.
    void Reset();
    // Lets go of a text fed and never completed, as when what feeds it fails part-way: the engine is left as a
    // completed digest leaves it, its buffer burnt and empty, and AutoComplete on.
    void Discard() noexcept;

    // Feeds the text; with AutoComplete on, completes the digest and returns its 18 bytes. With it off, returns the
    // empty string and the text waits to be continued by the next call. Without a Reset before it, a digest starts
    // from the chaining words that the previous one left.
    QByteArray DigestString(QByteArrayView text);

    bool AutoComplete() const { return FAutoComplete; }
    void SetAutoComplete(bool value) { FAutoComplete = value; }

private:
    void Feed(QByteArrayView text);
    QByteArray Complete();
    void Compress(const unsigned char* block);

    std::array<std::uint32_t, 4> FState{};
    // Whatever a byte of the buffer holds stays until a later step writes it: byte 63 can carry over into the
    // closing of a later, shorter text.
    std::array<unsigned char, 64> FBlock{};
    int FBlockFill = 0;
    bool FAutoComplete = false;
};
