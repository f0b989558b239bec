#include "KeyFile.h"

#include "BurnString.h"
#include "TerminationHeld.h"
#include "mysysutils.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace KeyFile {
namespace {

QByteArray FolderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// A name whose folder is missing says so: the user can tell a mistyped folder from a missing file. The folder is the
// one the system finds, ".." after a link included.
[[noreturn]] void FailToOpen(int errorCode, const QString& fileName)
{
    struct stat folder {};
    if (errorCode == ENOENT && ::stat(FolderOf(QFile::encodeName(fileName)).constData(), &folder) != 0)
        errorCode = ENOTDIR;
    RaiseInOutError(errorCode);
}

// The start of a name beside the target that takes 7 more bytes: the target's own path, its name cut short, at the
// start of a character, where the folder's longest name would not hold those bytes.
QByteArray StemBeside(const QByteArray& target)
{
    constexpr qsizetype added = 7; // ".XXXXXX"
    const qsizetype nameStart = target.lastIndexOf('/') + 1;
    // FAT and exFAT report six bytes a character; they hold 255 characters, which 255 bytes never exceed.
    long longest = ::pathconf(FolderOf(target).constData(), _PC_NAME_MAX);
    if (longest <= 0 || longest > NAME_MAX)
        longest = NAME_MAX;
    const qsizetype over = target.size() - nameStart + added - static_cast<qsizetype>(longest);
    if (over <= 0)
        return target;
    qsizetype end = std::max(target.size() - over, nameStart); // never into the folder's path
    while (end > nameStart && (static_cast<unsigned char>(target[end]) & 0xC0) == 0x80)
        --end; // a byte inside a character
    return target.left(end);
}

void WriteAll(int fd, QByteArrayView bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, static_cast<std::size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            RaiseInOutError(n < 0 ? errno : EIO);
        written += n;
    }
}

// The new file until it has taken the old one's place; removed when anything fails before that. Where the system
// makes files without a name, it is one until it is whole and synced: a write cut short by a crash or a kill then
// leaves no copy of the image behind. A file that replaces another gets a name of its own only for the moment between
// its link and the rename. Elsewhere it has a name from the start.
class TNewFile {
public:
    TNewFile(const QByteArray& target, bool unnamed)
    {
        // The name comes by a link to the file's entry under /proc.
        if (unnamed && ::access("/proc/self/fd", X_OK) == 0)
            FFd = TFileDescriptor(::open(FolderOf(target).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        if (FFd.Valid())
            return;
        // mkostemp creates the file with mode 0600 and a name no other writer can take.
        FPath = StemBeside(target) + ".XXXXXX";
        FFd = TFileDescriptor(::mkostemp(FPath.data(), O_CLOEXEC));
        if (!FFd.Valid())
            FPath.clear();
    }
    // Removes the file unless it took the old one's place, also when a close that failed has let its descriptor go.
    ~TNewFile()
    {
        FFd.Close();
        if (Named() && !FPlaced)
            ::unlink(FPath.constData());
    }
    TNewFile(const TNewFile&) = delete;
    TNewFile& operator=(const TNewFile&) = delete;

    int Fd() const { return FFd.Get(); }
    bool Valid() const { return FFd.Valid(); }

    // False, with nothing done, when a file without a name cannot be given one (a system that refuses the link). A
    // file that must replace nothing raises EEXIST where the name is taken, also by a file that came meanwhile.
    bool PutInPlaceOf(const QByteArray& target, TExisting existing)
    {
        if (::fsync(FFd.Get()) != 0)
            RaiseInOutError(errno);
        // Where no file has the name yet, the whole file takes it at once; no other name ever holds a copy that a
        // kill could leave behind.
        if (!Named() && Link(target)) {
            // Whole and synced, it stays even if the close fails: by then the name may be another writer's file.
            FPath = target;
            FPlaced = true;
            if (const int error = FFd.Close())
                RaiseInOutError(error);
            return true;
        }
        if (!Named() && errno == EEXIST && existing == TExisting::Kept)
            RaiseInOutError(EEXIST);
        if (!Named() && !Name(target))
            return false;
        if (const int error = FFd.Close())
            RaiseInOutError(error);
        if (existing == TExisting::Kept)
            RenameOverNothing(target);
        else if (::rename(FPath.constData(), target.constData()) != 0)
            RaiseInOutError(errno);
        FPlaced = true;
        return true;
    }

private:
    // Gives the file without a name the path; false when that path is taken or the system refuses the link.
    bool Link(const QByteArray& path) const
    {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(FFd.Get());
        return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0;
    }

    // A name beside the target that no other file has.
    bool Name(const QByteArray& target)
    {
        static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        const QByteArray stem = StemBeside(target);
        for (int attempt = 0; attempt < 100; ++attempt) {
            QByteArray path = stem + '.';
            for (int i = 0; i < 6; ++i)
                path += letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)];
            if (Link(path)) {
                FPath = path;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        RaiseInOutError(EEXIST);
    }

    bool Named() const { return !FPath.isEmpty(); }

    // The rename that fails where the target has a file. A file system that has no such rename and no second names
    // either (FAT) is asked first whether the name is free, which a writer at that very moment can still beat.
    void RenameOverNothing(const QByteArray& target) const
    {
        if (RenameNoReplace(FPath, target))
            return;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
            RaiseInOutError(errno); // EEXIST among them: the name is taken
        struct stat status {};
        if (::lstat(target.constData(), &status) == 0)
            RaiseInOutError(EEXIST);
        if (::rename(FPath.constData(), target.constData()) != 0)
            RaiseInOutError(errno);
    }

    QByteArray FPath; // empty while the file has no name
    TFileDescriptor FFd;
    bool FPlaced = false;
};

// The rename is only durable once the folder that holds the name is on the disk too. By then the new file has taken
// the old one's place: a folder that cannot be synced at all, since the user may write it but not read it or since
// its file system syncs no folders, does not make the write a failure. A sync that fails on the disk is reported.
void SyncFolderOf(const QByteArray& path)
{
    TFileDescriptor fd(::open(FolderOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid() && (errno == EACCES || errno == EPERM))
        return;
    if (!fd.Valid())
        RaiseInOutError(errno);
    if (::fsync(fd.Get()) != 0 && errno != EINVAL)
        RaiseInOutError(errno);
}

// Where the bytes go: the file itself, or the file at the end of the symbolic links of that name, as the system finds
// it when the name is opened; the links stay links. A name that exists is the file it opens. For links to a file not
// there yet, each link's text is taken from the folder the link really lies in, as the system takes it, not from the
// path written to reach it. Links that go round are refused as the system refuses them.
QByteArray TargetOf(const QString& fileName)
{
    // The name as given: ".." after a link leads from where the link leads, which a path tidied as text loses.
    QByteArray path = QFile::encodeName(fileName);
    constexpr int maxLinks = 40; // as many as the system follows
    for (int links = 0;; ++links) {
        if (const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.constData(), nullptr), &std::free);
            real)
            return QByteArray(real.get());
        if (errno != ENOENT)
            RaiseInOutError(errno); // links that go round, among others
        char text[PATH_MAX];
        const ssize_t size = ::readlink(path.constData(), text, sizeof text);
        if (size < 0)
            return path; // not a link: the file to be made
        if (links == maxLinks)
            RaiseInOutError(ELOOP);
        const QByteArray target(text, size);
        if (target.startsWith('/')) {
            path = target;
            continue;
        }
        const std::unique_ptr<char, decltype(&std::free)> folder(::realpath(FolderOf(path).constData(), nullptr),
                                                                 &std::free);
        if (!folder)
            return path; // the folder is gone: the write says so
        path = QByteArray(folder.get()) + '/' + target;
    }
}

} // namespace

QByteArray Read(const QString& fileName, TAccept accept)
{
    const QByteArray path = QFile::encodeName(fileName);
    if (path.isEmpty())
        RaiseInOutError(ENOENT);
    const bool filesOnly = accept == TAccept::FilesOnly;
    // A device is not even opened (opening one can rewind a tape or toggle a line's signals), and a pipe is not waited
    // for: either is told apart before anything is read.
    struct stat status {};
    if (filesOnly && ::stat(path.constData(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        RaiseNotARegularFile();
    TFileDescriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (filesOnly ? O_NONBLOCK : 0)));
    if (!fd.Valid())
        FailToOpen(errno, fileName);
    if (::fstat(fd.Get(), &status) != 0)
        RaiseInOutError(errno);
    if (S_ISDIR(status.st_mode))
        RaiseInOutError(EISDIR);
    if (filesOnly) {
        if (!S_ISREG(status.st_mode))
            RaiseNotARegularFile();
        const int flags = ::fcntl(fd.Get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            RaiseInOutError(errno);
    }
    CheckSize(status.st_size);

    // Read straight into the content, with room for one byte more than the file holds, so that its end shows
    // without a copy; a file that grows meanwhile gets a larger buffer, the old one burnt.
    QByteArray content(status.st_size > 0 ? static_cast<qsizetype>(status.st_size) + 1 : 4096, Qt::Uninitialized);
    qsizetype size = 0;
    try {
        for (;;) {
            if (size == content.size()) {
                // One byte more than the largest file taken shows a file that is larger.
                QByteArray larger(std::min(2 * content.size(), MaxSize + 1), Qt::Uninitialized);
                std::memcpy(larger.data(), content.constData(), static_cast<std::size_t>(size));
                BurnString(content);
                content = std::move(larger);
            }
            const ssize_t got =
                ::read(fd.Get(), content.data() + size, static_cast<std::size_t>(content.size() - size));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                RaiseInOutError(errno);
            if (got == 0)
                break;
            size += got;
            CheckSize(size);
        }
    } catch (...) { // a read that fails, or a larger buffer that cannot be had
        BurnString(content);
        throw;
    }
    content.truncate(size);
    return content;
}

void Write(const QString& fileName, QByteArrayView image, TExisting existing)
{
    if (fileName.isEmpty())
        RaiseInOutError(ENOENT);
    CheckSize(image.size());
    const QByteArray target = TargetOf(fileName);
    // Only a file is replaced: a device, a pipe or a socket of that name would be taken away, and a regular file put in
    // its place (as root, /dev/null's).
    struct stat status {};
    const bool replaces = ::stat(target.constData(), &status) == 0;
    if (replaces && existing == TExisting::Kept)
        RaiseInOutError(EEXIST);
    if (replaces && S_ISDIR(status.st_mode))
        RaiseInOutError(EISDIR);
    if (replaces && !S_ISREG(status.st_mode))
        RaiseNotARegularFile();

    // A signal that would end the process waits until the new file has its place or is gone: where the new file has a
    // name from the start, ending in between would leave that copy beside the old one.
    const TTerminationHeld held;
    // Without a name first; named from the start where the system makes such a file but refuses to name it.
    for (const bool unnamed : {true, false}) {
        TNewFile file(target, unnamed);
        if (!file.Valid())
            FailToOpen(errno, fileName);
        // The file stays its owner's: root rewriting another user's key file must not take it from them. Where the
        // system keeps no owners (FAT) or refuses, the file is the writer's, as any new one.
        if (replaces && (status.st_uid != ::geteuid() || status.st_gid != ::getegid()))
            (void)::fchown(file.Fd(), status.st_uid, status.st_gid);
        WriteAll(file.Fd(), image);
        if (file.PutInPlaceOf(target, existing))
            break;
    }
    SyncFolderOf(target);
}

namespace {

QByteArray DigestOf(QByteArrayView content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256);
}

// Where the name leads and the file that lies there; nothing when there is none.
std::optional<TStamp> FileOf(const QString& fileName)
{
    const QByteArray name = QFile::encodeName(fileName);
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.constData(), nullptr), &std::free);
    struct stat status {};
    if (!real || ::stat(real.get(), &status) != 0)
        return std::nullopt;
    return TStamp{QByteArray(real.get()), status.st_dev, status.st_ino, {}};
}

} // namespace

void CheckSize(qsizetype size)
{
    if (size > MaxSize)
        throw EInOutError(EFBIG, QStringLiteral("Datei größer als %1 MiB").arg(MaxSize / (1024 * 1024)));
}

std::optional<TStamp> StampOf(const QString& fileName, QByteArrayView content)
{
    std::optional<TStamp> stamp = FileOf(fileName);
    if (stamp)
        stamp->Digest = DigestOf(content);
    return stamp;
}

bool IsStampedFile(const TStamp& stamp, const QString& fileName)
{
    const std::optional<TStamp> now = FileOf(fileName);
    if (!now)
        return false;
    if (now->Path == stamp.Path)
        return true;
    // Another spelling of the same file (a file system that ignores case) leads to the file that still lies at the
    // stamp's path; a number that the stamp's file gave up when it was replaced may belong to any file now.
    const std::optional<TStamp> seen = FileOf(QFile::decodeName(stamp.Path));
    const auto sameFile = [](const TStamp& a, const TStamp& b) { return a.Device == b.Device && a.Inode == b.Inode; };
    return seen && sameFile(*now, stamp) && sameFile(*seen, stamp);
}

bool ChangedSince(const TStamp& stamp, const QString& fileName)
{
    if (!IsStampedFile(stamp, fileName))
        return false;
    try {
        QByteArray content = Read(fileName);
        const bool changed = DigestOf(content) != stamp.Digest;
        BurnString(content);
        return changed;
    } catch (const EInOutError&) {
        return true;
    }
}

} // namespace KeyFile
