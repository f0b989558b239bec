#pragma once

#include "SealedImage.h"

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

    // A protected key file does not open under the master password: the password is wrong or a byte of the file was
    // changed, which look the same. Nothing of it is used. Does the user want to try another master password?
    virtual bool TryAnotherMasterPasswordToUnseal() { return false; }
    // A protected key file that no master password opens here: a version of the format this program does not know,
    // a key derivation beyond its limits, or one whose memory could not be had. Nothing of it is used.
    virtual void SealedImageRefused(SealedImage::TFailure /*why*/, const SealedImage::THeader& /*header*/) {}
};
