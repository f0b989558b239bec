#pragma once

#include "SecureMemory.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

class TDigestEngine;
class TListItems;
class TVaultHost;

// The entry list's way in and out of memory: builds the scrambled vault image of the list under the master password,
// opens an image into the list after checking its digest, and tells through the change snapshot whether the list
// differs from what was last loaded or saved. Owned by the main window, which owns the list and answers the
// questions.
class TVault {
public:
    // What opening an image did to the list.
    enum class TOpenResult {
        NotLoaded,  // the list keeps its entries
        Unverified, // the list holds what the image gave, without a digest that verified it
        Verified,   // the list holds the image's entries, their digest verified
    };

    TVault(TListItems& entries, TVaultHost& host);
    ~TVault();
    TVault(const TVault&) = delete;
    TVault& operator=(const TVault&) = delete;

    // The digest of the trimmed vault text followed by that text, scrambled with the master password.
    QByteArray BuildVaultImage();
    // Loads the image into the list when its digest verifies, or when the user chooses to use it anyway; asks for
    // another master password for as long as the user wants to try one.
    TOpenResult OpenVaultImage(const QByteArray& image);
    // The same for the whole memory of a card, which holds the image followed by zero bytes. Where the image ends is
    // found anew under every master password the user tries (CardImage).
    TOpenResult OpenCardImage(const QByteArray& memory);
    qsizetype VaultImageSize();

    // The vault image in a card's memory, under the master password in force. The card records no length: its end
    // is found by removing the trailing bytes 0x00 to 0x20, which also removes an image's own last bytes when they
    // fall in that range. When the trimmed image does not verify, the image extended by the trimmed bytes, one at a
    // time, is tried; the first that verifies is the image, else the trimmed one (and opening it asks the user).
    QByteArray CardImage(const QByteArray& memory);

    void TakeSnapshot();
    bool IsModified();

    // The master password lives in secure memory; the vault keeps its own copy, so the caller burns what it gave.
    QByteArrayView MasterPassword() const { return FMasterPassword.View(); }
    // Burns the old master password before it takes the new one.
    void SetMasterPassword(QByteArrayView password);
    void BurnMasterPassword();

    const QByteArray& Snapshot() const { return FSnapshot; }

private:
    // Opens the image that the function gives under the master password in force at each try.
    TOpenResult Open(const std::function<QByteArray()>& imageNow);
    QByteArray DigestOfImage();

    TListItems& FEntries;
    TVaultHost& FHost;
    std::unique_ptr<TDigestEngine> FDigest;
    QByteArray FSnapshot;
    TSecretBytes FMasterPassword;
};
