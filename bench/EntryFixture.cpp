#include "EntryFixture.h"

#include "Vault.h"

#include <cstdlib>

namespace EntryFixture {

bool TSilentHost::TryAnotherMasterPassword()
{
    std::abort(); // an image made in this run must verify
}

QByteArray Word(std::uint32_t& seed, int length)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_";
    QByteArray word(length, Qt::Uninitialized);
    for (char& c : word) {
        seed = seed * 1664525u + 1013904223u;
        c = letters[(seed >> 16) % (sizeof(letters) - 1)];
    }
    return word;
}

QByteArray Image(int entries)
{
    std::uint32_t seed = 1;
    TListItems typed;
    typed.BeginUpdate();
    for (int i = 0; i < entries; ++i)
        typed.Add().Assign(Word(seed, AccountSize), Word(seed, UsernameSize), Word(seed, PasswordSize));
    typed.EndUpdate();
    TSilentHost host;
    TVault typing(typed, host);
    typing.SetMasterPassword(MasterPassword);
    return typing.BuildVaultImage();
}

void Fill(TListItems& list, int entries)
{
    TSilentHost host;
    TVault vault(list, host);
    vault.SetMasterPassword(MasterPassword);
    vault.OpenVaultImage(Image(entries));
}

} // namespace EntryFixture
