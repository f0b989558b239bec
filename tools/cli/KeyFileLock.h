#pragma once

#include "SysUtils.h"

#include <QString>

// Holds a key file for a command that reads it and writes it back, or replaces it: a second such command on the same
// file waits until the first is done, then finds what the first one wrote, instead of writing over it unseen with a
// list and a master password it read before. The hold is an exclusive lock on the file that the name leads to; a new
// file put in its place meanwhile is held in its turn. A name that leads to no regular file, or a file system that
// keeps no locks, holds nothing: the read or the write then says what is wrong.
class TKeyFileLock {
public:
    explicit TKeyFileLock(const QString& fileName);

private:
    TFileDescriptor FFd;
};
