#pragma once

#include "SecureMemory.h"

#include <QByteArrayView>

// A vault text in secure memory that the rows read from it share: each such row keeps its fields where the text has
// them, which spares a block of its own per row and keeps the rows of a list together in memory as they are read.
// Every user (the reader of the text, then each row) gives back its own bytes zeroed; the block goes, zeroed as a
// whole, with its last user.
class TRecordBlock {
public:
    // A block holding a copy of the text, with one user: the caller.
    static TRecordBlock* Copy(QByteArrayView text);
    // A block of the bytes from that offset on, taken over with their buffer, whose bytes before are zeroed; with one
    // user: the caller.
    static TRecordBlock* Adopt(TSecretBytes&& bytes, qsizetype from);

    TRecordBlock(const TRecordBlock&) = delete;
    TRecordBlock& operator=(const TRecordBlock&) = delete;

    char* Data() noexcept { return FBytes.Data() + FFrom; }
    const char* Data() const noexcept { return FBytes.Data() + FFrom; }
    qsizetype Size() const noexcept { return FBytes.Size() - FFrom; }
    QByteArrayView View() const noexcept { return {Data(), Size()}; }

    // One more user, which gives back its bytes with Release.
    void Share() noexcept { ++FUsers; }
    // Zeroes the bytes of the block that a user had, from that offset on; the block goes with its last user.
    void Release(qsizetype offset, qsizetype size) noexcept;
    // A user goes without zeroing its bytes: only for all users going together, the last of whom takes the block,
    // zeroed as a whole. The users of a block are the reading of a text, which ends first, and rows of one list.
    void Leave() noexcept
    {
        if (--FUsers == 0)
            delete this;
    }

private:
    TRecordBlock(TSecretBytes&& bytes, qsizetype from) noexcept;
    ~TRecordBlock() = default; // the bytes are zeroed as they go

    TSecretBytes FBytes;
    qsizetype FFrom;
    qsizetype FUsers = 1;
};
