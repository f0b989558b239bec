#pragma once

#include "ListItems.h"
#include "VaultHost.h"

#include <QByteArray>

#include <cstdint>

// What the benchmarks share: entries made of random words, and a list filled the way the program fills it, from a
// vault image.
namespace EntryFixture {

// The fields of the benchmarks' entries: 14 + 10 + 16 = 40 bytes, a typical entry.
constexpr int AccountSize = 14;
constexpr int UsernameSize = 10;
constexpr int PasswordSize = 16;
constexpr const char* MasterPassword = "correct horse battery staple";

// Answers no question: an image made in the same run verifies.
class TSilentHost : public TVaultHost {
public:
    bool DigestCheckSwitchedOff() const override { return false; }
    bool TryAnotherMasterPassword() override;
    bool UseUnverifiedData() override { return false; }
    void AskMasterPasswordToTry() override {}
};

// Letters, digits and a few symbols, from a seed that the call moves on.
QByteArray Word(std::uint32_t& seed, int length);

// The image of that many random entries under MasterPassword.
QByteArray Image(int entries);

// A list of that size only ever comes from a vault: the rows are laid out as opening an image lays them out.
void Fill(TListItems& list, int entries);

} // namespace EntryFixture
