#include "DigestEngine.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::array<std::uint32_t, 4> InitialState = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

inline std::uint32_t LoadWord(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    return z ^ (x & (y ^ z));
}
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    return x ^ y ^ z;
}
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z)
{
    return y ^ (x | ~z);
}

// The word and the constant are added first: they do not wait for the previous step.
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word,
                 std::uint32_t constant, int shift)
{
    a += word + constant;
    a += Fn(b, c, d);
    a = b + std::rotl(a, shift);
}

// G(b, c, d) = (b & d) | (c & ~d); the two parts share no bit, so they can be added one at a time, and the part
// without b is ready before the previous step ends.
inline void StepG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word,
                  std::uint32_t constant, int shift)
{
    a += word + constant;
    a += c & ~d;
    a += b & d;
    a = b + std::rotl(a, shift);
}

// Overwrites the stack below the caller, where the compression just kept the words of the last block: it is deeper
// than any frame the compression uses.
[[gnu::noinline]] void BurnStack()
{
    unsigned char area[1024];
    explicit_bzero(area, sizeof area);
}

} // namespace

TDigestEngine::TDigestEngine()
    : FState(InitialState)
{}

TDigestEngine::~TDigestEngine()
{
    // The buffer held the tail of the last text digested, which may be a vault text.
    explicit_bzero(FBlock.data(), FBlock.size());
}

void TDigestEngine::Reset()
{
    FState = InitialState;
}

void TDigestEngine::Discard() noexcept
{
    FBlockFill = 0;
    explicit_bzero(FBlock.data(), FBlock.size());
    FAutoComplete = true;
}

QByteArray TDigestEngine::DigestString(QByteArrayView text)
{
    Feed(text);
    return FAutoComplete ? Complete() : QByteArray();
}

void TDigestEngine::Feed(QByteArrayView text)
{
    auto next = reinterpret_cast<const unsigned char*>(text.data());
    auto remaining = static_cast<std::size_t>(text.size());

    if (FBlockFill > 0) {
        const std::size_t room = 64 - static_cast<std::size_t>(FBlockFill);
        if (room > remaining) {
            if (remaining > 0)
                std::memcpy(FBlock.data() + FBlockFill, next, remaining);
            FBlockFill += static_cast<int>(remaining);
            return;
        }
        std::memcpy(FBlock.data() + FBlockFill, next, room);
        Compress(FBlock.data());
        FBlockFill = 0;
        next += room;
        remaining -= room;
    }

    if (remaining >= 64) {
        // Whole blocks are compressed where they lie; the buffer then holds the last of them, as if each had been
        // copied into it in turn.
        const unsigned char* lastBlock = nullptr;
        while (remaining >= 64) {
            Compress(next);
            lastBlock = next;
            next += 64;
            remaining -= 64;
        }
        std::memcpy(FBlock.data(), lastBlock, 64);
    }

    if (remaining > 0)
        std::memcpy(FBlock.data(), next, remaining);
    FBlockFill = static_cast<int>(remaining);
}

QByteArray TDigestEngine::Complete()
{
    const int n = FBlockFill;
    FBlock[static_cast<std::size_t>(n)] = 0x80;
    if (n <= 55) {
        std::memset(FBlock.data() + n + 1, 0, static_cast<std::size_t>(55 - n));
    } else {
        // For 56 to 62 this also removes the marker just written; byte 63 keeps what it held.
        std::memset(FBlock.data() + n, 0, static_cast<std::size_t>(63 - n));
        Compress(FBlock.data());
        std::memset(FBlock.data(), 0, 56);
    }
    std::memset(FBlock.data() + 56, 0, 8); // the length field, always zero
    Compress(FBlock.data());
    FBlockFill = 0;
    // The buffer and the stack held the end of the text, which may be a vault text. No later digest reads bytes 0
    // to 62 before it writes them, and byte 63 is zero after every completed digest: burning them changes no digest.
    explicit_bzero(FBlock.data(), FBlock.size());
    BurnStack();

    QByteArray digest;
    digest.reserve(DigestSize);
    digest.append("0;", 2);
    for (std::uint32_t word : FState) {
        for (int shift = 0; shift < 32; shift += 8)
            digest.append(static_cast<char>((word >> shift) & 0xFF));
    }
    return digest;
}

void TDigestEngine::Compress(const unsigned char* block)
{
    std::uint32_t x[16];
    for (std::size_t i = 0; i < 16; ++i)
        x[i] = LoadWord(block + 4 * i);

    std::uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];

    Step<F>(a, b, c, d, x[0], 0xd76aa478, 7);
    Step<F>(d, a, b, c, x[1], 0xe8c7b756, 12);
    Step<F>(c, d, a, b, x[2], 0x242070db, 17);
    Step<F>(b, c, d, a, x[3], 0xc1bdceee, 22);
    Step<F>(a, b, c, d, x[4], 0xf57c0faf, 7);
    Step<F>(d, a, b, c, x[5], 0x4787c62a, 12);
    Step<F>(c, d, a, b, x[6], 0xa8304613, 17);
    Step<F>(b, c, d, a, x[7], 0xfd469501, 22);
    Step<F>(a, b, c, d, x[8], 0x698098d8, 7);
    Step<F>(d, a, b, c, x[9], 0x8b44f7af, 12);
    Step<F>(c, d, a, b, x[10], 0xffff5bb1, 17);
    Step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
    Step<F>(a, b, c, d, x[12], 0x6b901122, 7);
    Step<F>(d, a, b, c, x[13], 0xfd987193, 12);
    Step<F>(c, d, a, b, x[14], 0xa679438e, 17);
    Step<F>(b, c, d, a, x[15], 0x49b40821, 22);

    StepG(a, b, c, d, x[1], 0xf61e2562, 5);
    StepG(d, a, b, c, x[6], 0xc040b340, 9);
    StepG(c, d, a, b, x[11], 0x265e5a51, 14);
    StepG(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    StepG(a, b, c, d, x[5], 0xd62f105d, 5);
    StepG(d, a, b, c, x[10], 0x02441453, 9);
    StepG(c, d, a, b, x[15], 0xd8a1e681, 14);
    StepG(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    StepG(a, b, c, d, x[9], 0x21e1cde6, 5);
    StepG(d, a, b, c, x[14], 0xc33707d6, 9);
    StepG(c, d, a, b, x[3], 0xf4d50d87, 14);
    StepG(b, c, d, a, x[8], 0x455a14ed, 20);
    StepG(a, b, c, d, x[13], 0xa9e3e905, 5);
    StepG(d, a, b, c, x[2], 0xfcefa3f8, 9);
    StepG(c, d, a, b, x[7], 0x676f02d9, 14);
    StepG(b, c, d, a, x[12], 0x8d2a4c8a, 20);

    Step<H>(a, b, c, d, x[5], 0xfffa3942, 4);
    Step<H>(d, a, b, c, x[8], 0x8771f681, 11);
    Step<H>(c, d, a, b, x[11], 0x6d9d6122, 16);
    Step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
    Step<H>(a, b, c, d, x[1], 0xa4beea44, 4);
    Step<H>(d, a, b, c, x[4], 0x4bdecfa9, 11);
    Step<H>(c, d, a, b, x[7], 0xf6bb4b60, 16);
    Step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
    Step<H>(a, b, c, d, x[13], 0x289b7ec6, 4);
    Step<H>(d, a, b, c, x[0], 0xeaa127fa, 11);
    Step<H>(c, d, a, b, x[3], 0xd4ef3085, 16);
    Step<H>(b, c, d, a, x[6], 0x04881d05, 23);
    Step<H>(a, b, c, d, x[9], 0xd9d4d039, 4);
    Step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
    Step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16);
    Step<H>(b, c, d, a, x[2], 0xc4ac5665, 23);

    Step<I>(a, b, c, d, x[0], 0xf4292244, 6);
    Step<I>(d, a, b, c, x[7], 0x432aff97, 10);
    Step<I>(c, d, a, b, x[14], 0xab9423a7, 15);
    Step<I>(b, c, d, a, x[5], 0xfc93a039, 21);
    Step<I>(a, b, c, d, x[12], 0x655b59c3, 6);
    Step<I>(d, a, b, c, x[3], 0x8f0ccc92, 10);
    Step<I>(c, d, a, b, x[10], 0xffeff47d, 15);
    Step<I>(b, c, d, a, x[1], 0x85845dd1, 21);
    Step<I>(a, b, c, d, x[8], 0x6fa87e4f, 6);
    Step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
    Step<I>(c, d, a, b, x[6], 0xa3014314, 15);
    Step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
    Step<I>(a, b, c, d, x[4], 0xf7537e82, 6);
    Step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
    Step<I>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
    Step<I>(b, c, d, a, x[9], 0xeb86d391, 21);

    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
}
