#include "KeyFileLock.h"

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
        std::fprintf(stderr, "tresorix-cli: waiting for another command that writes %s\n",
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
        // Not blocking: a pipe of that name is not waited for.
        TFileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat held {};
        if (!fd.Valid() || ::fstat(fd.Get(), &held) != 0 || !S_ISREG(held.st_mode) || !Lock(fd.Get(), fileName, told))
            return;
        // The command that held it may have put a new file in its place: that one is the key file now.
        struct stat now {};
        if (::stat(path.constData(), &now) != 0 || SameFile(now, held)) {
            FFd = std::move(fd);
            return;
        }
    }
}
