#include "LockFile.h"

#include "BurnString.h"
#include "KeyFile.h"
#include "SealedImage.h"
#include "SysUtils.h"
#include "mysysutils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

const QString TLockFile::FileName = QStringLiteral("temp.$$$");

namespace {

// The file at the path, opened with its advisory lock taken; nothing when another process holds that lock. A file
// that cannot be opened gives an invalid descriptor: nobody holds it. A pipe in its place is not waited for.
std::optional<TFileDescriptor> TakeLock(const QString& path)
{
    TFileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Valid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return std::nullopt;
    return fd;
}

// While a Tresorix looks at the lock file of a folder and writes, takes or moves it, no other one does: the folder
// carries an advisory lock of its own for that time. Runs that lock or end at the same moment (a shutdown ends them
// all) would otherwise each find the place free and replace each other's list. A folder that cannot be opened for it
// (no right to read it) goes without.
class TFolderLock {
public:
    explicit TFolderLock(const QString& folder)
        : FFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        while (FFd.Valid() && ::flock(FFd.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

private:
    TFileDescriptor FFd;
};

QString FolderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// The name a kept lock file gets beside the lock file: its time, a number where that is taken, and the extension.
QString KeptName(const QDir& folder, const QString& stamp, int copy, const QString& extension)
{
    return folder.absoluteFilePath(copy == 1 ? QStringLiteral("temp-%1.%2").arg(stamp, extension)
                                             : QStringLiteral("temp-%1-%2.%3").arg(stamp).arg(copy).arg(extension));
}

QString Now()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
}

[[noreturn]] void HeldByAnother(const QString& path)
{
    throw EInOutError(EBUSY, QStringLiteral("Die Sperrdatei %1 gehört einem anderen laufenden Tresorix.").arg(path));
}

// Where a lock file is written: nowhere, with an error, when the current folder has no path.
QString CurrentFolderOrRaise()
{
    const QString path = TLockFile::InCurrentFolder();
    if (path.isEmpty())
        throw EInOutError(ENOENT, QStringLiteral("Der aktuelle Ordner hat keinen Pfad mehr (entfernt oder zu lang)"));
    return path;
}

} // namespace

// Empty when the current folder has no path any more (removed, or too long to be named): an empty folder would put the
// lock file in the root folder, where no later start in the folder looks for it.
QString TLockFile::InCurrentFolder()
{
    const QString folder = QDir::currentPath();
    return folder.isEmpty() ? QString() : QDir(folder).absoluteFilePath(FileName);
}

QString TLockFile::Write(QByteArrayView image)
{
    KeyFile::CheckSize(image.size()); // before an earlier run's lock file is moved aside
    const QString path = CurrentFolderOrRaise();
    const TFolderLock folderLock(FolderOf(path));
    // One taken over from an earlier run is that run's list, held while it waits to be unlocked: it gets a name of
    // its own like any other, and stays held under it.
    const bool earlierHeld = path == FPath && FTakenOver;
    QString movedTo;
    if (earlierHeld)
        FPath = movedTo = Rename(path);
    else if (path != FPath && QFileInfo(path).isFile())
        movedTo = MoveAsideUnlocked(path);
    try {
        KeyFile::Write(path, image);
    } catch (...) {
        if (!movedTo.isEmpty() && RenameNoReplace(QFile::encodeName(movedTo), QFile::encodeName(path)) && earlierHeld)
            FPath = path;
        throw;
    }
    if (!Hold(path))
        HeldByAnother(path);
    FTakenOver = false;
    return movedTo;
}

QString TLockFile::WriteBeside(QByteArrayView image)
{
    KeyFile::CheckSize(image.size());
    const QDir folder = QFileInfo(CurrentFolderOrRaise()).absoluteDir();
    const TFolderLock folderLock(folder.absolutePath());
    const QString extension = SealedImage::IsSealed(image) ? KeyFile::ProtectedExtension : KeyFile::CompatibleExtension;
    const QString stamp = Now();
    for (int copy = 1; copy <= 1000; ++copy) {
        // No other Tresorix names a file here meanwhile; the file appears only once it is whole.
        const QString name = KeptName(folder, stamp, copy, extension);
        if (QFileInfo::exists(name) || QFileInfo(name).isSymLink())
            continue;
        KeyFile::Write(name, image);
        return name;
    }
    throw EInOutError(EEXIST, QStringLiteral("Kein freier Name neben %1").arg(InCurrentFolder()));
}

bool TLockFile::TakeOver(const QString& path)
{
    const TFolderLock folderLock(FolderOf(path));
    if (!Hold(QFileInfo(path).absoluteFilePath()))
        return false;
    FTakenOver = true;
    return true;
}

// Holds the file at the path with an advisory lock; the file this run held before is let go. False when another
// process holds it.
bool TLockFile::Hold(const QString& path)
{
    Release();
    std::optional<TFileDescriptor> fd = TakeLock(path);
    if (!fd)
        return false;
    FPath = path;
    FHold = std::move(*fd);
    return true;
}

bool TLockFile::HeldElsewhere(const QString& path)
{
    return !TakeLock(path).has_value();
}

QByteArray TLockFile::Read() const
{
    return KeyFile::Read(FPath);
}

void TLockFile::Wipe()
{
    WipeFile(1, FPath);
    Release();
}

void TLockFile::Release()
{
    FHold.Close();
    FPath.clear();
    FTakenOver = false;
}

QString TLockFile::MoveAside(const QString& path)
{
    const TFolderLock folderLock(FolderOf(path));
    return MoveAsideUnlocked(path);
}

// Empty when the file is gone already: another run moved it first.
QString TLockFile::MoveAsideUnlocked(const QString& path)
{
    if (HeldElsewhere(path))
        HeldByAnother(path);
    try {
        return Rename(path);
    } catch (const EInOutError& error) {
        if (error.ErrorCode() == ENOENT && !QFileInfo::exists(path))
            return QString();
        throw;
    }
}

// The held file keeps its advisory lock while it gets its new name, so no other Tresorix takes it in between.
QString TLockFile::SetAside()
{
    const TFolderLock folderLock(FolderOf(FPath));
    const QString keptAs = Rename(FPath);
    Release();
    return keptAs;
}

QString TLockFile::Rename(const QString& path)
{
    const QFileInfo file(path);
    QString extension = KeyFile::CompatibleExtension;
    try {
        QByteArray content = KeyFile::Read(path);
        TBurnOnExit burnContent(content);
        if (IsWiped(content))
            extension = QStringLiteral("$$$");
        else if (SealedImage::IsSealed(content))
            extension = KeyFile::ProtectedExtension;
    } catch (const EInOutError&) {
    }
    const QString stamp = Now();
    const QByteArray from = QFile::encodeName(file.absoluteFilePath());
    int error = EEXIST;
    for (int copy = 1; copy <= 1000 && error == EEXIST; ++copy) {
        const QString to = KeptName(file.absoluteDir(), stamp, copy, extension);
        if (RenameNoReplace(from, QFile::encodeName(to)))
            return to;
        error = errno;
    }
    throw EInOutError(
        error, QStringLiteral("Die Sperrdatei %1 kann nicht umbenannt werden: %2").arg(path, InOutErrorMessage(error)));
}

bool TLockFile::IsWiped(QByteArrayView content)
{
    for (qsizetype i = 0; i < content.size(); ++i) {
        if (static_cast<unsigned char>(content[i]) != (i + 1) % 256)
            return false;
    }
    return true;
}
