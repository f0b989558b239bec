#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Sets or clears a flag that a file system keeps with a file or folder (append-only, immutable), which stops root as
// well. Only root may change them, and only where the file system keeps them: false otherwise.
inline bool SetInodeFlag(const QByteArray& path, int flag, bool on)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0; // the kernel reads and writes an int, whatever the request's type says
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | flag : flags & ~flag;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Makes a file immutable while the holder lasts: it can then be neither written, nor removed, nor replaced by a rename.
// Possible() is false where that cannot be had (not root, or a file system without the flag): skip then.
class TImmutableFile {
public:
    explicit TImmutableFile(const QString& path)
        : FPath(QFile::encodeName(path))
        , FSet(::geteuid() == 0 && SetInodeFlag(FPath, FS_IMMUTABLE_FL, true))
    {}
    ~TImmutableFile()
    {
        if (FSet)
            SetInodeFlag(FPath, FS_IMMUTABLE_FL, false);
    }
    TImmutableFile(const TImmutableFile&) = delete;
    TImmutableFile& operator=(const TImmutableFile&) = delete;

    bool Possible() const { return FSet; }

private:
    QByteArray FPath;
    bool FSet;
};
