#pragma once

#include "SysUtils.h"

#include <QString>

// Holds a key file for a command that reads it and writes it back, or replaces it: a second such command on the same
// file waits until the first is done, then finds what the first one wrote, instead of writing over it unseen with a
// list and a master password it read before. The hold is an exclusive lock on the file that the name leads to; a new
// file put in its place meanwhile is held in its turn. A locked Tresorix takes the same kind of lock on its lock
// file. A name that leads to something other than a regular file (a device, a pipe) is refused before anything is read
// or asked; one that leads nowhere, or a file system that keeps no locks, holds nothing.
class TKeyFileLock {
public:
    // Throws TCliError for a name that leads to something other than a regular file.
    explicit TKeyFileLock(const QString& fileName);

private:
    TFileDescriptor FFd;
};
