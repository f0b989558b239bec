#include "KeyFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

EInOutError::EInOutError(int errorCode, QString message)
    : Exception(std::move(message))
    , FErrorCode(errorCode)
{}

namespace KeyFile {
namespace {

[[noreturn]] void Fail(int errorCode)
{
    throw EInOutError(errorCode, MessageFor(errorCode));
}

// A name whose folder is missing says so: the user can tell a mistyped folder from a missing file.
[[noreturn]] void FailToOpen(int errorCode, const QString& fileName)
{
    if (errorCode == ENOENT && !QFileInfo(fileName).absoluteDir().exists())
        errorCode = ENOTDIR;
    Fail(errorCode);
}

class TDescriptor {
public:
    explicit TDescriptor(int fd)
        : FFd(fd)
    {}
    ~TDescriptor()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

} // namespace

QString MessageFor(int errorCode)
{
    switch (errorCode) {
    case ENOENT: return QStringLiteral("Datei nicht gefunden");
    case ENOTDIR: return QStringLiteral("Pfad nicht gefunden");
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return QStringLiteral("Zugriff verweigert");
    case EMFILE:
    case ENFILE: return QStringLiteral("Zu viele geöffnete Dateien");
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return QStringLiteral("Disk voll");
    case ENAMETOOLONG:
    case EINVAL: return QStringLiteral("Ungültiger Dateiname");
    default: return QStringLiteral("E/A-Fehler %1").arg(errorCode);
    }
}

QByteArray Read(const QString& fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    if (path.isEmpty())
        Fail(ENOENT);
    TDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        FailToOpen(errno, fileName);
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0)
        Fail(errno);
    if (S_ISDIR(status.st_mode))
        Fail(EISDIR);

    QByteArray content;
    content.reserve(status.st_size > 0 ? static_cast<qsizetype>(status.st_size) : 0);
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            Fail(errno);
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    return content;
}

void Write(const QString& fileName, QByteArrayView image)
{
    if (fileName.isEmpty())
        Fail(ENOENT);
    QSaveFile file(fileName);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        FailToOpen(errno ? errno : EACCES, fileName);
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        Fail(errno ? errno : EACCES);
    errno = 0;
    if (file.write(image.data(), image.size()) != image.size())
        Fail(errno ? errno : EIO);
    errno = 0;
    if (!file.commit())
        Fail(errno ? errno : EIO);
}

} // namespace KeyFile
