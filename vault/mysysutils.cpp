#include "mysysutils.h"

#include "KeyFile.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Ramp(qsizetype size)
{
    QByteArray ramp(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        ramp[i] = static_cast<char>((i + 1) % 256);
    return ramp;
}

[[noreturn]] void CannotCreate(const QString& fileName, int errorCode)
{
    throw EInOutError(errorCode, QStringLiteral("Datei %1 kann nicht erstellt werden").arg(fileName));
}

// The ramp goes over the file's own bytes, not into a new file: the old content must not survive on the disk.
void Overwrite(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    const int probe = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (probe < 0)
        throw EInOutError(errno, KeyFile::MessageFor(errno));
    struct stat status {};
    const bool sized = ::fstat(probe, &status) == 0;
    const int statError = errno;
    ::close(probe);
    if (!sized)
        throw EInOutError(statError, KeyFile::MessageFor(statError));
    const QByteArray ramp = Ramp(static_cast<qsizetype>(status.st_size));

    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        CannotCreate(fileName, errno);
    qsizetype written = 0;
    while (written < ramp.size()) {
        const ssize_t n = ::write(fd, ramp.constData() + written, static_cast<std::size_t>(ramp.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            CannotCreate(fileName, error);
        }
        written += n;
    }
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced)
        CannotCreate(fileName, syncError);
}

} // namespace

void WipeFile(int passes, const QString& fileName)
{
    if (passes > 0)
        Overwrite(fileName);
    QFile::remove(fileName);
}
