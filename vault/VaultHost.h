#pragma once

// What the vault asks of whoever holds it (the window, the command-line tool) when an image does not verify. The
// questions say what they mean; how they are put to the user is the holder's business.
class TVaultHost {
public:
    virtual ~TVaultHost() = default;

    // The hidden switch: images are read as bare vault texts, without their digest being checked.
    virtual bool DigestCheckSwitchedOff() const = 0;
    // The image does not verify under the master password: does the user want to try another one?
    virtual bool TryAnotherMasterPassword() = 0;
    // The user tries no other one: is the unverified data to be used all the same?
    virtual bool UseUnverifiedData() = 0;
    // Asks for the master password to try next and sets it in the vault; when the user gives none, the vault's stays.
    virtual void AskMasterPasswordToTry() = 0;
};
