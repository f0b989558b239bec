#pragma once

#include "SecureMemory.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

// The protected key file: a vault image, unchanged, sealed in an envelope. A short header (magic, version, the cost of
// the key derivation, salt, nonce) is followed by the image encrypted with XChaCha20-Poly1305 under a key that Argon2id
// derives from the master password; the header is authenticated with the image. A wrong password and a changed byte
// look the same: the envelope does not open, and nothing of it is used.
namespace SealedImage {

// What Argon2id spends on one key: passes over its memory, and that memory in KiB. One lane.
struct TCost {
    std::uint32_t Passes;
    std::uint32_t MemoryKiB;
};

// About half a second on the machine the format was made on (bench/BenchSealedImage.cpp); written into every header,
// so that it can grow.
inline constexpr TCost DefaultCost{4, 128 * 1024};

// What a header may ask for: a hostile file must not make the program take gigabytes or run for minutes. The memory
// is at most 1 GiB, and the work, passes times memory, at most sixteen times the default's: some eight seconds where
// the default takes half a second.
inline constexpr std::uint32_t MaxPasses = 64;
inline constexpr std::uint32_t MinMemoryKiB = 8;
inline constexpr std::uint32_t MaxMemoryKiB = 1024 * 1024;
inline constexpr std::uint64_t MaxWorkKiB = 16ull * DefaultCost.Passes * DefaultCost.MemoryKiB;

inline constexpr std::uint8_t Version = 1;
inline constexpr qsizetype MagicSize = 8;
inline constexpr qsizetype SaltSize = 16;
inline constexpr qsizetype NonceSize = 24;
inline constexpr qsizetype HeaderSize = MagicSize + 1 + 4 + 4 + SaltSize + NonceSize;
inline constexpr qsizetype TagSize = 16;
inline constexpr qsizetype KeySize = 32;

// The first eight bytes of every protected key file.
QByteArrayView Magic();

// Whether the content is a protected key file. A file whose first eight bytes differ from the magic in one byte is
// one too, a damaged one: a compatible key file starts that way only by a chance of about one in 2^40.
bool IsSealed(QByteArrayView content);

// The image sealed under the password, with a fresh random salt and nonce.
QByteArray Seal(QByteArrayView image, QByteArrayView password, TCost cost = DefaultCost);

struct THeader {
    std::uint8_t Version;
    TCost Cost;
};

// The header's version and cost; nothing when the content is too short to hold a header and the tag.
std::optional<THeader> ReadHeader(QByteArrayView content);

enum class TFailure {
    None,
    DoesNotOpen,    // a wrong password, or a changed, missing or added byte
    UnknownVersion, // a version of the format this program does not know
    CostRefused,    // a cost beyond the limits above
    NoMemory,       // the key derivation could not have its memory
};

// Whether this program opens an envelope with that header at all, whatever the password.
TFailure Check(const THeader& header);

// Opens the envelope under the password; the image goes to secure memory. On any failure the image is empty.
TFailure Unseal(QByteArrayView content, QByteArrayView password, TSecretBytes& image);

} // namespace SealedImage
