#include "Vault.h"

#include "BurnString.h"
#include "DigestEngine.h"
#include "EntryCodec.h"
#include "ListItems.h"
#include "SealedImage.h"
#include "VaultHost.h"

#include <algorithm>
#include <cstring>
#include <utility>

TVault::TVault(TListItems& entries, TVaultHost& host)
    : FEntries(entries)
    , FHost(host)
    , FDigest(std::make_unique<TDigestEngine>())
{
    FDigest->SetAutoComplete(true);
}

TVault::~TVault() = default;

namespace {

std::span<char> Bytes(TSecretBytes& bytes)
{
    return {bytes.Data(), static_cast<std::size_t>(bytes.Size())};
}

} // namespace

QByteArray TVault::BuildVaultImage()
{
    // The text is written behind room for its digest, so the image is made in one buffer, which holds it in the
    // clear until it is scrambled.
    constexpr qsizetype digestSize = TDigestEngine::DigestSize;
    TSecretBytes image(digestSize + EntriesTextSize(FEntries));
    WriteEntriesText(FEntries, image.Data() + digestSize);
    // Trimmed before it is digested: the digest covers exactly the text that is stored.
    image.Truncate(digestSize + TrimmedSize(image.View().sliced(digestSize)));

    FDigest->Reset();
    const QByteArray digest = FDigest->DigestString(image.View().sliced(digestSize));
    std::memcpy(image.Data(), digest.constData(), digestSize);
    ScrambleBytes(FMasterPassword, Bytes(image));
    return image.View().toByteArray();
}

TVault::TOpenResult TVault::OpenVaultImage(const QByteArray& image)
{
    return Open([&image] { return image; });
}

TVault::TOpenResult TVault::OpenCardImage(const QByteArray& memory)
{
    // The image's end depends on the master password: it is looked for again after every new one.
    return Open([this, &memory] { return CardImage(memory); });
}

TVault::TOpenResult TVault::Open(const std::function<QByteArray()>& imageNow)
{
    for (;;) {
        TSecretBytes plain(imageNow());
        ScrambleBytes(FMasterPassword, Bytes(plain));
        plain.Truncate(TrimmedSize(plain.View()));

        if (FHost.DigestCheckSwitchedOff()) {
            TextToEntries(FEntries, plain);
            return TOpenResult::Unverified;
        }

        const QByteArrayView whole = plain.View();
        const qsizetype headerSize = std::min(TDigestEngine::DigestSize, whole.size());
        const QByteArrayView header = whole.first(headerSize);
        const QByteArrayView text = whole.sliced(headerSize);
        FDigest->Reset();
        if (header == FDigest->DigestString(text)) {
            TextToEntries(FEntries, text);
            return TOpenResult::Verified;
        }

        if (!FHost.TryAnotherMasterPassword()) {
            if (!FHost.UseUnverifiedData())
                return TOpenResult::NotLoaded;
            TextToEntries(FEntries, text);
            return TOpenResult::Unverified;
        }
        // Another try with the image as it came, under whatever master password the user gives now.
        FHost.AskMasterPasswordToTry();
    }
}

QByteArray TVault::BuildKeyFile(TFormat format)
{
    QByteArray image = BuildVaultImage();
    if (format == TFormat::Compatible)
        return image;
    TBurnOnExit burnImage(image);
    return SealedImage::Seal(image, FMasterPassword);
}

TVault::TOpenResult TVault::OpenKeyFile(const QByteArray& content)
{
    const bool sealed = SealedImage::IsSealed(content);
    const TOpenResult result = sealed ? OpenSealed(content) : OpenVaultImage(content);
    if (result != TOpenResult::NotLoaded)
        FFormat = sealed ? TFormat::Protected : TFormat::Compatible;
    return result;
}

TVault::TOpenResult TVault::OpenSealed(const QByteArray& content)
{
    for (;;) {
        TSecretBytes image;
        const SealedImage::TFailure failure = SealedImage::Unseal(content, FMasterPassword, image);
        TOpenResult result = TOpenResult::NotLoaded;
        if (failure == SealedImage::TFailure::None && LoadUnsealed(image, result))
            return result;
        if (failure != SealedImage::TFailure::None && failure != SealedImage::TFailure::DoesNotOpen) {
            FHost.SealedImageRefused(failure, SealedImage::ReadHeader(content).value());
            return TOpenResult::NotLoaded;
        }
        if (!FHost.TryAnotherMasterPasswordToUnseal())
            return TOpenResult::NotLoaded;
        FHost.AskMasterPasswordToTry();
    }
}

// The image was sealed under the password that scrambled it, so its digest verifies; one that does not was sealed
// wrongly and counts as a file that does not open.
bool TVault::LoadUnsealed(TSecretBytes& image, TOpenResult& result)
{
    ScrambleBytes(FMasterPassword, Bytes(image));
    image.Truncate(TrimmedSize(image.View()));
    if (FHost.DigestCheckSwitchedOff()) {
        TextToEntries(FEntries, image);
        result = TOpenResult::Unverified;
        return true;
    }
    const QByteArrayView whole = image.View();
    const qsizetype headerSize = std::min(TDigestEngine::DigestSize, whole.size());
    const QByteArrayView text = whole.sliced(headerSize);
    FDigest->Reset();
    if (whole.first(headerSize) != FDigest->DigestString(text))
        return false;
    TextToEntries(FEntries, text);
    result = TOpenResult::Verified;
    return true;
}

QByteArray TVault::CardImage(const QByteArray& memory)
{
    constexpr qsizetype digestSize = TDigestEngine::DigestSize;
    const qsizetype trimmed = TrimmedSize(memory);
    if (FHost.DigestCheckSwitchedOff() || memory.size() < digestSize)
        return memory.left(trimmed);

    TSecretBytes plain(memory);
    ScrambleBytes(FMasterPassword, Bytes(plain));
    const QByteArrayView header = plain.View().first(digestSize);
    // The text part grows by one byte per try; one engine carries the digest of the part so far, and a copy of it is
    // completed for each length whose last unscrambled byte could end a stored text.
    TDigestEngine running;
    const qsizetype first = std::max(trimmed, digestSize);
    running.DigestString(plain.View().sliced(digestSize, first - digestSize));
    for (qsizetype length = first; length <= plain.Size(); ++length) {
        if (length == digestSize || static_cast<unsigned char>(plain.Data()[length - 1]) > 0x20) {
            TDigestEngine closing = running;
            closing.SetAutoComplete(true);
            if (header == closing.DigestString({}))
                return memory.left(length);
        }
        if (length < plain.Size())
            running.DigestString(plain.View().sliced(length, 1));
    }
    return memory.left(trimmed);
}

qsizetype TVault::VaultImageSize()
{
    QByteArray image = BuildVaultImage();
    TBurnOnExit burnImage(image);
    return image.size();
}

void TVault::TakeSnapshot()
{
    FSnapshot = DigestOfImage();
}

bool TVault::IsModified()
{
    return DigestOfImage() != FSnapshot;
}

// The digest of the image, chained onto the vault digest inside it: BuildVaultImage resets the engine, and nothing
// resets it between the two digests.
QByteArray TVault::DigestOfImage()
{
    QByteArray image = BuildVaultImage();
    TBurnOnExit burnImage(image);
    return FDigest->DigestString(image);
}

void TVault::SetMasterPassword(QByteArrayView password)
{
    FMasterPassword = TSecretBytes(password);
}

void TVault::BurnMasterPassword()
{
    FMasterPassword.Clear();
}
