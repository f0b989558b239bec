#include "Vault.h"

#include "BurnString.h"
#include "DigestEngine.h"
#include "EntryCodec.h"
#include "ListItems.h"
#include "SealedImage.h"
#include "VaultHost.h"

#include <QScopeGuard>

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
    // The text is written, digested and scrambled a piece at a time, in a small buffer of secure memory that stays in
    // the cache: the text is never whole in the clear, and the image gets only scrambled bytes.
    constexpr qsizetype digestSize = TDigestEngine::DigestSize;
    constexpr qsizetype pieceSize = 16 * 1024; // whole blocks of the digest
    const qsizetype textSize = StoredEntriesTextSize(FEntries);
    QByteArray image(digestSize + textSize, Qt::Uninitialized);
    TSecretBytes piece(std::min(pieceSize, textSize));
    TEntriesTextPosition at;
    FDigest->Reset();
    FDigest->SetAutoComplete(false);
    // A build cut short leaves no text in the engine for the next image or check to start from.
    auto discard = qScopeGuard([this] { FDigest->Discard(); });
    for (qsizetype done = 0; done < textSize;) {
        const qsizetype size = WriteEntriesTextPart(FEntries, at, piece.Data(), std::min(pieceSize, textSize - done));
        FDigest->DigestString(piece.View().first(size));
        ScrambleCopy(FMasterPassword, digestSize + done, piece.Data(), image.data() + digestSize + done, size);
        done += size;
    }
    discard.dismiss();
    FDigest->SetAutoComplete(true);
    const QByteArray digest = FDigest->DigestString({});
    ScrambleCopy(FMasterPassword, 0, digest.constData(), image.data(), digestSize);
    return image;
}

TVault::TOpenResult TVault::OpenVaultImage(const QByteArray& image)
{
    return Open([&image]() -> QByteArrayView { return image; });
}

TVault::TOpenResult TVault::OpenCardImage(const QByteArray& memory)
{
    // The image's end depends on the master password: it is looked for again after every new one.
    return Open([this, &memory] { return CardImage(memory); });
}

TVault::TOpenResult TVault::Open(const std::function<QByteArrayView()>& imageNow)
{
    for (;;) {
        const QByteArrayView image = imageNow();
        TSecretBytes plain(image.size());
        ScrambleCopy(FMasterPassword, 0, image.constData(), plain.Data(), plain.Size());
        plain.Truncate(TrimmedSize(plain.View()));

        if (FHost.DigestCheckSwitchedOff()) {
            TextToEntries(FEntries, std::move(plain), 0);
            return TOpenResult::Unverified;
        }

        const QByteArrayView whole = plain.View();
        const qsizetype headerSize = std::min(TDigestEngine::DigestSize, whole.size());
        const QByteArrayView header = whole.first(headerSize);
        const QByteArrayView text = whole.sliced(headerSize);
        FDigest->Reset();
        if (header == FDigest->DigestString(text)) {
            TextToEntries(FEntries, std::move(plain), headerSize);
            return TOpenResult::Verified;
        }

        if (!FHost.TryAnotherMasterPassword()) {
            if (!FHost.UseUnverifiedData())
                return TOpenResult::NotLoaded;
            TextToEntries(FEntries, std::move(plain), headerSize);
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
        TextToEntries(FEntries, std::move(image), 0);
        result = TOpenResult::Unverified;
        return true;
    }
    const QByteArrayView whole = image.View();
    const qsizetype headerSize = std::min(TDigestEngine::DigestSize, whole.size());
    const QByteArrayView text = whole.sliced(headerSize);
    FDigest->Reset();
    if (whole.first(headerSize) != FDigest->DigestString(text))
        return false;
    TextToEntries(FEntries, std::move(image), headerSize);
    result = TOpenResult::Verified;
    return true;
}

QByteArrayView TVault::CardImage(const QByteArray& memory)
{
    constexpr qsizetype digestSize = TDigestEngine::DigestSize;
    const qsizetype trimmed = TrimmedSize(memory);
    if (FHost.DigestCheckSwitchedOff() || memory.size() < digestSize)
        return QByteArrayView(memory).first(trimmed);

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
                return QByteArrayView(memory).first(length);
        }
        if (length < plain.Size())
            running.DigestString(plain.View().sliced(length, 1));
    }
    return QByteArrayView(memory).first(trimmed);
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
