#include "KeyFileLock.h"

#include "CliError.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

bool SameFile(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Waits for the lock, saying once why the command does not go on.
bool Lock(int fd, const QString& fileName, bool& told)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    if (!told)
        std::fprintf(stderr,
                     "tresorix-cli: waiting for %s, which another program holds locked (another tresorix-cli command "
                     "that writes it, or a locked Tresorix whose lock file it is)\n",
                     fileName.toLocal8Bit().constData());
    told = true;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

TKeyFileLock::TKeyFileLock(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    bool told = false;
    for (;;) {
        // Told apart before it is opened: opening a device or a pipe can already act on it.
        struct stat named {};
        if (::stat(path.constData(), &named) != 0)
            return;
        if (!S_ISREG(named.st_mode))
            throw TCliError(ExitInOut,
                            QStringLiteral("%1 is no regular file; a key file is written only over a regular "
                                           "file")
                                .arg(fileName));
        // Open for writing where it may be: a network file system takes an exclusive lock only on such a file.
        TFileDescriptor fd(::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!fd.Valid())
            fd = TFileDescriptor(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat held {};
        if (!fd.Valid() || ::fstat(fd.Get(), &held) != 0)
            return;
        if (!SameFile(held, named))
            continue; // another file took the name between the look and the open
        if (!Lock(fd.Get(), fileName, told))
            return;
        // The program that held it may have put a new file in its place: that one is the key file now.
        struct stat now {};
        if (::stat(path.constData(), &now) != 0 || SameFile(now, held)) {
            FFd = std::move(fd);
            return;
        }
    }
}
