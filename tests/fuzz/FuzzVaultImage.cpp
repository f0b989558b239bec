// Opening a vault image under a master password, with holders that answer the questions in each way.
//
// The input gives a master password, a second one for the retry and an image; with its first bit set, the image is
// made here from the rest of the input taken as a vault text (its digest put in front, scrambled), so that images
// that verify are reached with any text.
//
// Properties: the vault loads when, and only when, the digest of the unscrambled image's text part matches its
// header (computed here on its own, the unscrambling byte by byte); a holder that answers No leaves the list as it
// was; one that uses the data anyway gets exactly what the text part reads as; the hidden switch reads the whole
// unscrambled image; a retry under a second master password ends as opening under that one; and a verified list,
// built into an image again under the same master password, reopens verified to the same list, up to the end of its
// last entry that the stored text loses.
#include "DigestEngine.h"
#include "EntryCodec.h"
#include "FuzzSupport.h"
#include "ListItems.h"
#include "Vault.h"
#include "VaultHost.h"

namespace {

using TOpenResult = TVault::TOpenResult;

const TRows Earlier = {{"Earlier", "row", "kept"}, {"Second", "", "x"}};

// Answers every question as told and counts them; a retry sets the next of its passwords.
class THost : public TVaultHost {
public:
    bool SwitchedOff = false;
    QList<bool> TryAnother; // answers in turn; No once they run out
    bool UseUnverified = false;
    QByteArrayList Passwords; // set in turn when asked for one to try
    TVault* Vault = nullptr;
    int TryAnotherAsked = 0, UseUnverifiedAsked = 0, PasswordsAsked = 0;

    bool DigestCheckSwitchedOff() const override { return SwitchedOff; }
    bool TryAnotherMasterPassword() override
    {
        ++TryAnotherAsked;
        return TryAnother.isEmpty() ? false : TryAnother.takeFirst();
    }
    bool UseUnverifiedData() override
    {
        ++UseUnverifiedAsked;
        return UseUnverified;
    }
    void AskMasterPasswordToTry() override
    {
        ++PasswordsAsked;
        if (!Passwords.isEmpty())
            Vault->SetMasterPassword(Passwords.takeFirst());
    }
};

struct TOpened {
    TOpenResult Result;
    TRows Rows;
    THost Host;
};

TOpened Open(const QByteArray& password, const QByteArray& image, THost host)
{
    TListItems list;
    FillList(list, Earlier);
    TVault vault(list, host);
    host.Vault = &vault;
    vault.SetMasterPassword(password);
    const TOpenResult result = vault.OpenVaultImage(image);
    FUZZ_CHECK(InListOrder(list));
    host.Vault = nullptr;
    return {result, RowsOf(list), host};
}

QByteArray Unscrambled(const QByteArray& password, QByteArray image)
{
    for (qsizetype j = 0; !password.isEmpty() && j < image.size(); ++j)
        image[j] = static_cast<char>(image[j] ^ password[(j + 1) % password.size()]);
    qsizetype size = image.size();
    while (size > 0 && static_cast<unsigned char>(image[size - 1]) <= 0x20)
        --size;
    return image.left(size);
}

QByteArray Digest(QByteArrayView text)
{
    TDigestEngine engine;
    engine.SetAutoComplete(true);
    return engine.DigestString(text);
}

TRows Read(QByteArrayView text)
{
    TListItems list;
    TextToEntries(list, text);
    return RowsOf(list);
}

// An image that verifies under the password, whatever the text.
QByteArray Sealed(const QByteArray& password, QByteArray text)
{
    TrimTrailingBlanks(text);
    QByteArray image = Digest(text) + text;
    ScrambleText(password, image);
    return image;
}

// The opened list, built into an image again, reopens verified; without separator bytes in its fields, to the same
// rows up to what the trimming takes from the end of the last one.
void RebuiltImageReopens(const QByteArray& password, const TRows& rows)
{
    TListItems list;
    FillList(list, rows);
    THost host;
    TVault vault(list, host);
    vault.SetMasterPassword(password);
    const QByteArray image = vault.BuildVaultImage();
    FUZZ_CHECK(vault.VaultImageSize() == image.size());

    const TOpened reopened = Open(password, image, THost());
    FUZZ_CHECK(reopened.Result == TOpenResult::Verified);
    FUZZ_CHECK(reopened.Host.TryAnotherAsked == 0);
    if (!HoldsSeparator(rows))
        FUZZ_CHECK(SameRows(reopened.Rows, AfterTrimming(RowsOf(list))));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TFuzzInput input(data, size);
    const bool seal = input.Byte() & 1;
    const QByteArray password = input.Part(31);
    const QByteArray retryPassword = input.Part(31);
    const QByteArray image = seal ? Sealed(password, input.Rest()) : input.Rest();

    const QByteArray plain = Unscrambled(password, image);
    const qsizetype headerSize = std::min<qsizetype>(TDigestEngine::DigestSize, plain.size());
    const QByteArray textPart = plain.sliced(headerSize);
    const bool verifies = plain.first(headerSize) == Digest(textPart);
    FUZZ_CHECK(!seal || verifies);

    // Every question answered No.
    const TOpened refused = Open(password, image, THost());
    FUZZ_CHECK(refused.Host.PasswordsAsked == 0);
    if (verifies) {
        FUZZ_CHECK(refused.Result == TOpenResult::Verified);
        FUZZ_CHECK(refused.Host.TryAnotherAsked == 0 && refused.Host.UseUnverifiedAsked == 0);
        FUZZ_CHECK(refused.Rows == Read(textPart));
        RebuiltImageReopens(password, refused.Rows);
    } else {
        FUZZ_CHECK(refused.Result == TOpenResult::NotLoaded);
        FUZZ_CHECK(refused.Host.TryAnotherAsked == 1 && refused.Host.UseUnverifiedAsked == 1);
        FUZZ_CHECK(refused.Rows == Earlier);
    }

    // The data used anyway.
    THost useAnyway;
    useAnyway.UseUnverified = true;
    const TOpened used = Open(password, image, useAnyway);
    FUZZ_CHECK(used.Result == (verifies ? TOpenResult::Verified : TOpenResult::Unverified));
    FUZZ_CHECK(used.Rows == Read(textPart));

    // The hidden switch: the whole unscrambled image as a vault text, nothing asked.
    THost switchedOff;
    switchedOff.SwitchedOff = true;
    const TOpened probed = Open(password, image, switchedOff);
    FUZZ_CHECK(probed.Result == TOpenResult::Unverified);
    FUZZ_CHECK(probed.Host.TryAnotherAsked == 0 && probed.Host.UseUnverifiedAsked == 0);
    FUZZ_CHECK(probed.Rows == Read(plain));

    // Another try under the second password ends as opening under that one.
    if (!verifies) {
        THost retry;
        retry.TryAnother = {true};
        retry.Passwords = {retryPassword};
        const TOpened retried = Open(password, image, retry);
        const TOpened direct = Open(retryPassword, image, THost());
        FUZZ_CHECK(retried.Host.PasswordsAsked == 1);
        FUZZ_CHECK(retried.Result == direct.Result);
        FUZZ_CHECK(retried.Rows == direct.Rows);
    }
    return 0;
}
