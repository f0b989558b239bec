// The card image: a vault image followed by zero bytes up to the card's memory size, whose end is found again by
// removing the trailing bytes 0x00 to 0x20 and, when that cut into the image itself, by trying the image extended by
// the removed bytes one at a time.
//
// With its first bit clear, the input gives a master password and a card memory: what CardImage finds is a prefix of
// the memory, no shorter than the memory without its trailing blanks; a longer one verifies and ends in a byte that
// a stored text can end in; and opening the memory as a card loads exactly what opening the found image loads.
//
// With it set, the input gives a master password, a fill length and rows: the image that the vault builds of the rows,
// followed by the zero fill, is always found whole, opens verified without a question, also when the first try is
// made under another master password and the right one comes at the retry, and gives the rows back.
#include "DigestEngine.h"
#include "EntryCodec.h"
#include "FuzzSupport.h"
#include "ListItems.h"
#include "Vault.h"
#include "VaultHost.h"

namespace {

using TOpenResult = TVault::TOpenResult;

// Tries another master password (the one given) as often as told, then answers No.
class THost : public TVaultHost {
public:
    int Retries = 0;
    QByteArray Password;
    TVault* Vault = nullptr;
    int Questions = 0;

    bool DigestCheckSwitchedOff() const override { return false; }
    bool TryAnotherMasterPassword() override
    {
        ++Questions;
        return Retries-- > 0;
    }
    bool UseUnverifiedData() override
    {
        ++Questions;
        return false;
    }
    void AskMasterPasswordToTry() override { Vault->SetMasterPassword(Password); }
};

// A list, its vault and its holder.
struct TFixture {
    TListItems List;
    THost Host;
    TVault Vault{List, Host};

    explicit TFixture(const QByteArray& password)
    {
        Host.Vault = &Vault;
        Vault.SetMasterPassword(password);
    }
};

bool Verifies(const QByteArray& password, const QByteArray& image)
{
    TFixture fixture(password);
    return fixture.Vault.OpenVaultImage(image) == TOpenResult::Verified;
}

void AnyMemory(TFuzzInput& input)
{
    const QByteArray password = input.Part(31);
    const QByteArray memory = input.Rest();
    const qsizetype trimmed = TrimmedSize(memory);

    TFixture fixture(password);
    const QByteArray found = fixture.Vault.CardImage(memory).toByteArray();
    FUZZ_CHECK(memory.startsWith(found));
    FUZZ_CHECK(found.size() >= trimmed);
    if (found.size() > trimmed) {
        FUZZ_CHECK(Verifies(password, found));
        const char last = found.back() ^ (password.isEmpty() ? '\0' : password[found.size() % password.size()]);
        FUZZ_CHECK(found.size() == TDigestEngine::DigestSize || static_cast<unsigned char>(last) > 0x20);
    }

    TFixture asCard(password);
    TFixture asImage(password);
    FUZZ_CHECK(asCard.Vault.OpenCardImage(memory) == asImage.Vault.OpenVaultImage(found));
    FUZZ_CHECK(RowsOf(asCard.List) == RowsOf(asImage.List));
}

void BuiltImage(TFuzzInput& input)
{
    const QByteArray password = input.Part(31);
    const qsizetype fill = input.Byte();
    const QByteArray wrongPassword = input.Part(7);
    const TRows rows = RowsWithoutSeparators(input.Rest());

    TFixture writer(password);
    FillList(writer.List, rows);
    const QByteArray image = writer.Vault.BuildVaultImage();
    const QByteArray memory = image + QByteArray(fill, '\0');
    const TRows stored = AfterTrimming(RowsOf(writer.List));

    TFixture reader(password);
    FUZZ_CHECK(reader.Vault.CardImage(memory) == image);
    FUZZ_CHECK(reader.Vault.OpenCardImage(memory) == TOpenResult::Verified);
    FUZZ_CHECK(reader.Host.Questions == 0);
    FUZZ_CHECK(SameRows(RowsOf(reader.List), stored));

    // The first try under a password that does not verify; the right one comes with the retry.
    if (!Verifies(wrongPassword, image)) {
        TFixture retry(wrongPassword);
        retry.Host.Retries = 1;
        retry.Host.Password = password;
        FUZZ_CHECK(retry.Vault.OpenCardImage(memory) == TOpenResult::Verified);
        FUZZ_CHECK(retry.Host.Questions == 1);
        FUZZ_CHECK(SameRows(RowsOf(retry.List), stored));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TFuzzInput input(data, size);
    if (input.Byte() & 1)
        BuiltImage(input);
    else
        AnyMemory(input);
    return 0;
}
