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

    // The format of the key files and lock files written from this vault: compatible (the bare vault image, which
    // other programs and the cards read) or protected (the image sealed under a key derived from the master
    // password, SealedImage.h).
    enum class TFormat { Compatible, Protected };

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

    // A key file's or lock file's content in that format: the vault image, or the image sealed under the master
    // password.
    QByteArray BuildKeyFile(TFormat format);
    QByteArray BuildKeyFile() { return BuildKeyFile(FFormat); }
    // Opens a key file's or lock file's content of either format, told apart by the protected format's magic. A
    // protected one is opened only when it is whole and the master password is the right one; else nothing of it is
    // used, and the user may try another master password, but is never asked to use data that did not verify. The
    // format of a file that loaded becomes the vault's.
    TOpenResult OpenKeyFile(const QByteArray& content);
    // The format the list last came from or went to on the disk; compatible for a new vault. Cards hold the
    // compatible format and leave the vault's as it is.
    TFormat Format() const { return FFormat; }
    void SetFormat(TFormat format) { FFormat = format; }

    // The vault image in a card's memory, under the master password in force. The card records no length: its end
    // is found by removing the trailing bytes 0x00 to 0x20, which also removes an image's own last bytes when they
    // fall in that range. When the trimmed image does not verify, the image extended by the trimmed bytes, one at a
    // time, is tried; the first that verifies is the image, else the trimmed one (and opening it asks the user). The
    // image is the start of the memory, not a copy of it.
    QByteArrayView CardImage(const QByteArray& memory);
    QByteArrayView CardImage(QByteArray&&) = delete; // a view into a memory that is gone at once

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
    TOpenResult Open(const std::function<QByteArrayView()>& imageNow);
    QByteArray DigestOfImage();
    TOpenResult OpenSealed(const QByteArray& content);
    // Loads an unsealed image, unscrambled in place, when its digest verifies (or the check is switched off).
    bool LoadUnsealed(TSecretBytes& image, TOpenResult& result);

    TListItems& FEntries;
    TVaultHost& FHost;
    std::unique_ptr<TDigestEngine> FDigest;
    QByteArray FSnapshot;
    TSecretBytes FMasterPassword;
    TFormat FFormat = TFormat::Compatible;
};
