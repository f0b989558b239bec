#include "mysysutils.h"

#include "SysUtils.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Byte i holds (i + 1) mod 256: one cycle of 256 bytes, then copies of what is already there.
QByteArray Ramp(qsizetype size)
{
    QByteArray ramp(size, Qt::Uninitialized);
    char* bytes = ramp.data();
    const qsizetype cycle = std::min<qsizetype>(size, 256);
    for (qsizetype i = 0; i < cycle; ++i)
        bytes[i] = static_cast<char>(i + 1);
    for (qsizetype done = cycle; done < size;) {
        const qsizetype step = std::min(done, size - done);
        std::memcpy(bytes + done, bytes, static_cast<std::size_t>(step));
        done += step;
    }
    return ramp;
}

[[noreturn]] void CannotCreate(const QString& fileName, int errorCode)
{
    throw EInOutError(errorCode, QStringLiteral("Datei %1 kann nicht erstellt werden").arg(fileName));
}

// The ramp goes over the file's own bytes, not into a new file: the old content must not survive on the disk. Only a
// regular file is written, through the one descriptor that was checked; a pipe or a device in its place is refused
// without a wait.
void Overwrite(const QString& fileName)
{
    TFileDescriptor fd(::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0)
        RaiseInOutError(errno);
    if (!S_ISREG(status.st_mode))
        RaiseNotARegularFile();
    const QByteArray ramp = Ramp(static_cast<qsizetype>(status.st_size));
    qsizetype written = 0;
    while (written < ramp.size()) {
        const ssize_t n =
            ::write(fd.Get(), ramp.constData() + written, static_cast<std::size_t>(ramp.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            // A disk that is full, or a size limit, stops the ramp part-way: the rest of the list goes with the rest
            // of the file, and what stays is ramp alone, a file that holds nothing. Making a file shorter takes no
            // space.
            if (::ftruncate(fd.Get(), static_cast<off_t>(written)) == 0)
                ::fsync(fd.Get());
            CannotCreate(fileName, error);
        }
        written += n;
    }
    if (::fsync(fd.Get()) != 0)
        CannotCreate(fileName, errno);
    if (const int error = fd.Close())
        CannotCreate(fileName, error);
}

} // namespace

void RaiseNotARegularFile()
{
    throw EInOutError(EINVAL, QStringLiteral("Keine gewöhnliche Datei"));
}

void WipeFile(int passes, const QString& fileName)
{
    if (passes > 0)
        Overwrite(fileName);
    if (::unlink(QFile::encodeName(fileName).constData()) == 0)
        return;
    const int error = errno;
    if (error == ENOENT && passes <= 0)
        return;
    throw EInOutError(error, QStringLiteral("Datei %1 kann nicht gelöscht werden").arg(fileName));
}

bool RenameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from.constData(), to.constData()) != 0) {
        // A link over NFS whose answer was lost is sent again and then fails with EEXIST, though the first one made
        // it: the file then has two names.
        const int error = errno;
        struct stat status {};
        if (error != EEXIST || ::stat(from.constData(), &status) != 0 || status.st_nlink != 2) {
            errno = error;
            return false;
        }
    }
    ::unlink(from.constData());
    return true;
}
