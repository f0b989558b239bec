// Opening a key file's content of either format: the protected envelope's header, its authentication, and the vault
// image inside.
//
// The input gives a master password, a cheap key derivation cost, a position and a byte, and the rest as a vault
// text. With its first bit set, the content is that text sealed here under the password (the cost kept cheap) and
// then, with the second bit, one byte of it changed; else the rest of the input is the content as it stands.
//
// Properties: a sealed content opens verified under its password to what the text reads as, and is the same list as
// the compatible image it holds; a content with one changed byte does not open (nothing of it reaches the list) and
// the user is never asked to use unverified data from it; a header this program refuses is reported, not opened; and
// whatever the content, the list stays in order and the vault's format changes only when something was loaded.
#include "EntryCodec.h"
#include "FuzzSupport.h"
#include "ListItems.h"
#include "SealedImage.h"
#include "Vault.h"
#include "VaultHost.h"

namespace {

using TOpenResult = TVault::TOpenResult;

const TRows Earlier = {{"Earlier", "row", "kept"}};

// The key derivation of an envelope whose header the fuzzer wrote: a run may spend at most this much on one. Larger
// costs take the same code with larger numbers, and are left out so that a run does not stall.
constexpr std::uint32_t CheapPasses = 2;
constexpr std::uint32_t CheapMemoryKiB = 64;

class THost : public TVaultHost {
public:
    int TryAnotherAsked = 0, UseUnverifiedAsked = 0, UnsealAsked = 0, RefusedReported = 0;

    bool DigestCheckSwitchedOff() const override { return false; }
    bool TryAnotherMasterPassword() override
    {
        ++TryAnotherAsked;
        return false;
    }
    bool UseUnverifiedData() override
    {
        ++UseUnverifiedAsked;
        return true;
    }
    void AskMasterPasswordToTry() override {}
    bool TryAnotherMasterPasswordToUnseal() override
    {
        ++UnsealAsked;
        return false;
    }
    void SealedImageRefused(SealedImage::TFailure why, const SealedImage::THeader&) override
    {
        FUZZ_CHECK(why != SealedImage::TFailure::None && why != SealedImage::TFailure::DoesNotOpen);
        ++RefusedReported;
    }
};

struct TOpened {
    TOpenResult Result;
    TRows Rows;
    TVault::TFormat Format;
    THost Host;
};

TOpened Open(const QByteArray& password, const QByteArray& content)
{
    TListItems list;
    FillList(list, Earlier);
    THost host;
    TVault vault(list, host);
    vault.SetMasterPassword(password);
    const TOpenResult result = vault.OpenKeyFile(content);
    FUZZ_CHECK(InListOrder(list));
    return {result, RowsOf(list), vault.Format(), host};
}

bool Cheap(const QByteArray& content)
{
    const std::optional<SealedImage::THeader> header = SealedImage::ReadHeader(content);
    return !header || (header->Cost.Passes <= CheapPasses && header->Cost.MemoryKiB <= CheapMemoryKiB);
}

// A vault image of the text under the password, as a key file of the compatible format holds it.
QByteArray ImageOf(const QByteArray& password, QByteArray text)
{
    TListItems list;
    THost host;
    TVault vault(list, host);
    TrimTrailingBlanks(text);
    TextToEntries(list, text);
    vault.SetMasterPassword(password);
    return vault.BuildVaultImage();
}

void SealedRoundTrip(TFuzzInput& input, const QByteArray& password, bool change)
{
    const SealedImage::TCost cost{1u + input.Byte() % CheapPasses,
                                  SealedImage::MinMemoryKiB + input.Byte() % (CheapMemoryKiB - 7)};
    const std::size_t at = input.Byte() | (input.Byte() << 8);
    const char flip = static_cast<char>(1 + input.Byte() % 255);
    const QByteArray image = ImageOf(password, input.Rest());
    QByteArray content = SealedImage::Seal(image, password, cost);
    FUZZ_CHECK(SealedImage::IsSealed(content));
    FUZZ_CHECK(content.size() == SealedImage::HeaderSize + image.size() + SealedImage::TagSize);

    if (!change) {
        const TOpened opened = Open(password, content);
        const TOpened compatible = Open(password, image);
        FUZZ_CHECK(opened.Result == TOpenResult::Verified);
        FUZZ_CHECK(opened.Format == TVault::TFormat::Protected);
        FUZZ_CHECK(compatible.Result == TOpenResult::Verified);
        FUZZ_CHECK(compatible.Format == TVault::TFormat::Compatible);
        FUZZ_CHECK(SameRows(opened.Rows, compatible.Rows));
        FUZZ_CHECK(opened.Host.UnsealAsked == 0 && opened.Host.RefusedReported == 0);
        return;
    }

    content[at % content.size()] = static_cast<char>(content[at % content.size()] ^ flip);
    if (!Cheap(content))
        return;
    const TOpened opened = Open(password, content);
    FUZZ_CHECK(opened.Result == TOpenResult::NotLoaded);
    FUZZ_CHECK(opened.Rows == Earlier);
    FUZZ_CHECK(opened.Format == TVault::TFormat::Compatible);
    FUZZ_CHECK(opened.Host.UseUnverifiedAsked == 0);
    // A byte of the magic changed still names the protected format: the file is refused, not read as a vault image.
    FUZZ_CHECK(opened.Host.UnsealAsked + opened.Host.RefusedReported == 1);
}

void AsItStands(const QByteArray& password, const QByteArray& content)
{
    if (!Cheap(content))
        return;
    const TOpened opened = Open(password, content);
    if (!SealedImage::IsSealed(content)) {
        FUZZ_CHECK(opened.Host.UnsealAsked == 0 && opened.Host.RefusedReported == 0);
        return;
    }
    FUZZ_CHECK(opened.Host.UseUnverifiedAsked == 0 && opened.Host.TryAnotherAsked == 0);
    if (opened.Result == TOpenResult::NotLoaded) {
        FUZZ_CHECK(opened.Rows == Earlier);
        FUZZ_CHECK(opened.Format == TVault::TFormat::Compatible);
        return;
    }
    // Only an envelope that authenticates opens; what it holds is a vault image whose digest verified.
    FUZZ_CHECK(opened.Result == TOpenResult::Verified);
    FUZZ_CHECK(opened.Format == TVault::TFormat::Protected);
    TSecretBytes image;
    FUZZ_CHECK(SealedImage::Unseal(content, password, image) == SealedImage::TFailure::None);
    FUZZ_CHECK(SameRows(opened.Rows, Open(password, image.View().toByteArray()).Rows));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TFuzzInput input(data, size);
    const unsigned char how = input.Byte();
    const QByteArray password = input.Part(31);
    if (how & 1)
        SealedRoundTrip(input, password, how & 2);
    else
        AsItStands(password, input.Rest());
    return 0;
}
