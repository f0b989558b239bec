#pragma once

#include <QFile>
#include <QString>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Makes a folder refuse to lose its files while they can still be opened and written: for a user by taking away the
// folder's write access (mode 0555), for root, whom modes do not stop, by marking the folder append-only. The folder
// is restored when the holder goes. Possible() is false where neither works (root without that right): skip then.
class TUndeletableFolder {
public:
    explicit TUndeletableFolder(const QString& folder)
        : FPath(QFile::encodeName(folder))
    {
        if (::geteuid() != 0) {
            FMode = ::chmod(FPath.constData(), 0555) == 0;
            return;
        }
        const int fd = ::open(FPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        long flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_APPEND_FL;
            FAppendOnly = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~TUndeletableFolder()
    {
        if (FMode)
            ::chmod(FPath.constData(), 0755);
        if (!FAppendOnly)
            return;
        const int fd = ::open(FPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        long flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~static_cast<long>(FS_APPEND_FL);
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    TUndeletableFolder(const TUndeletableFolder&) = delete;
    TUndeletableFolder& operator=(const TUndeletableFolder&) = delete;

    bool Possible() const { return FMode || FAppendOnly; }

private:
    QByteArray FPath;
    bool FMode = false;
    bool FAppendOnly = false;
};
