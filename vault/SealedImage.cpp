/*
 * Turns a vault image into a password-protected envelope, held in one buffer, and back. Seal fills
 * in the header first, because the key is derived with the salt in it and the encryption
 * authenticates it whole, then puts ciphertext and tag behind it. Unseal goes from cheap to
 * costly: magic, length, version and cost limits come before the key derivation and the
 * decryption. No state passes from one call to the next except that libsodium has been started.
 */
#include "SealedImage.h"

#include "Exception.h"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace SealedImage {
namespace {

constexpr char MagicBytes[MagicSize] = {'T', 'R', 'E', 'S', 'O', 'R', 'I', 'X'};
// Each offset builds on the one before: version at 8, passes at 9, memory at 13, salt at 17, nonce
// at 33, and the ciphertext from 57.
constexpr qsizetype VersionAt = MagicSize;
constexpr qsizetype PassesAt = VersionAt + 1;
constexpr qsizetype MemoryAt = PassesAt + 4;
constexpr qsizetype SaltAt = MemoryAt + 4;
constexpr qsizetype NonceAt = SaltAt + SaltSize;
static_assert(NonceAt + NonceSize == HeaderSize);
// libsodium gets bare pointers for these fields and assumes its own lengths, so a differing size
// would make it read or write past a field.
static_assert(SaltSize == crypto_pwhash_SALTBYTES);
static_assert(NonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(TagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(KeySize == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

// Runs before any other libsodium call in Seal and Unseal. The outcome is kept, so after a failed
// start every later call throws as well.
void InitSodium()
{
    // Safe to call from any thread, any number of times; it fails only without a random source.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw Exception(QStringLiteral("Die Kryptobibliothek libsodium lässt sich nicht starten"));
}

// Lowest byte first, whatever the machine's byte order: 131072 KiB (0x20000) is stored as 00 00 02
// 00.
void PutUint32(char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint32_t GetUint32(const char* at)
{
    std::uint32_t value = 0;
    // Without the unsigned cast, a byte from 0x80 up could be sign-extended and set all the higher
    // bits.
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

const unsigned char* Bytes(const char* data)
{
    return reinterpret_cast<const unsigned char*>(data);
}

// The key for a header's salt and cost; empty when its memory could not be had.
TSecretBytes DeriveKey(QByteArrayView password, const char* salt, TCost cost)
{
    TSecretBytes key(KeySize);
    // The empty password has no bytes to point at; libsodium wants a pointer all the same.
    const char none = 0;
    if (crypto_pwhash(reinterpret_cast<unsigned char*>(key.Data()), KeySize,
                      password.isEmpty() ? &none : password.data(), static_cast<unsigned long long>(password.size()),
                      Bytes(salt), cost.Passes, std::size_t{cost.MemoryKiB} * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
        key.Clear();
    return key;
}

} // namespace

QByteArrayView Magic()
{
    return {MagicBytes, MagicSize};
}

bool IsSealed(QByteArrayView content)
{
    if (content.size() < MagicSize)
        return false;
    // One wrong byte is tolerated so that a damaged envelope is still taken for one; it then fails
    // authentication, since the magic is part of the authenticated header.
    int differing = 0;
    for (qsizetype i = 0; i < MagicSize; ++i)
        differing += content[i] != MagicBytes[i];
    return differing <= 1;
}

QByteArray Seal(QByteArrayView image, QByteArrayView password, TCost cost)
{
    InitSodium();
    // 73 bytes more than the image. The buffer can start uninitialized because the header fields
    // cover its first 57 bytes without a gap and the encryption fills the rest.
    QByteArray sealed(HeaderSize + image.size() + TagSize, Qt::Uninitialized);
    char* header = sealed.data();
    std::memcpy(header, MagicBytes, MagicSize);
    header[VersionAt] = static_cast<char>(Version);
    PutUint32(header + PassesAt, cost.Passes);
    PutUint32(header + MemoryAt, cost.MemoryKiB);
    randombytes_buf(header + SaltAt, SaltSize);
    randombytes_buf(header + NonceAt, NonceSize);

    const TSecretBytes key = DeriveKey(password, header + SaltAt, cost);
    if (key.IsEmpty())
        throw Exception(QStringLiteral("Für die Schlüsselableitung fehlen %1 MiB Speicher").arg(cost.MemoryKiB / 1024));
    unsigned long long sealedSize = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(header + HeaderSize), &sealedSize,
                                               Bytes(image.data()), static_cast<unsigned long long>(image.size()),
                                               Bytes(header), HeaderSize, nullptr, Bytes(header + NonceAt),
                                               Bytes(key.Data()));
    return sealed;
}

std::optional<THeader> ReadHeader(QByteArrayView content)
{
    // An empty image gives exactly these 73 bytes. Unseal relies on this check for its reads of
    // salt and nonce and for its size subtractions.
    if (content.size() < HeaderSize + TagSize)
        return std::nullopt;
    const char* header = content.data();
    return THeader{static_cast<std::uint8_t>(header[VersionAt]),
                   {GetUint32(header + PassesAt), GetUint32(header + MemoryAt)}};
}

TFailure Check(const THeader& header)
{
    if (header.Version != Version)
        return TFailure::UnknownVersion;
    const TCost cost = header.Cost;
    // The work limit binds before the single ones do: at 1 GiB it allows 8 passes, and 64 passes
    // only up to 128 MiB.
    if (cost.Passes < 1 || cost.Passes > MaxPasses || cost.MemoryKiB < MinMemoryKiB || cost.MemoryKiB > MaxMemoryKiB ||
        std::uint64_t{cost.Passes} * cost.MemoryKiB > MaxWorkKiB)
        return TFailure::CostRefused;
    return TFailure::None;
}

TFailure Unseal(QByteArrayView content, QByteArrayView password, TSecretBytes& image)
{
    InitSodium();
    // Cleared up front, so that each early return below leaves it empty.
    image.Clear();
    if (!IsSealed(content))
        return TFailure::DoesNotOpen;
    const std::optional<THeader> header = ReadHeader(content);
    if (!header)
        return TFailure::DoesNotOpen;
    // The header is not authenticated yet, so its cost is checked before any memory is spent on
    // it. A damaged version byte therefore shows up as UnknownVersion, not as DoesNotOpen.
    if (const TFailure refused = Check(*header); refused != TFailure::None)
        return refused;

    const char* bytes = content.data();
    // The cost comes from the header, so a file sealed with another cost than today's default
    // still opens.
    const TSecretBytes key = DeriveKey(password, bytes + SaltAt, header->Cost);
    if (key.IsEmpty())
        return TFailure::NoMemory;
    const qsizetype sealedSize = content.size() - HeaderSize;
    TSecretBytes opened(sealedSize - TagSize);
    unsigned long long openedSize = 0;
    // An image of no bytes still has its tag checked; the buffer then is only somewhere to point at.
    unsigned char none = 0;
    unsigned char* out = opened.IsEmpty() ? &none : reinterpret_cast<unsigned char*>(opened.Data());
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out, &openedSize, nullptr, Bytes(bytes + HeaderSize),
                                                   static_cast<unsigned long long>(sealedSize), Bytes(bytes),
                                                   HeaderSize, Bytes(bytes + NonceAt), Bytes(key.Data())) != 0)
        return TFailure::DoesNotOpen;
    // Handed over only after the tag has matched; until then the caller's image stays empty.
    image = std::move(opened);
    return TFailure::None;
}

} // namespace SealedImage
