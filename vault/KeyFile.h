#pragma once

#include "SysUtils.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1String>
#include <QString>

#include <optional>
#include <sys/types.h>

// Key files and the lock file: their content written and read whole, as it is (a vault image, or a protected one,
// SealedImage.h). Failures raise EInOutError.
namespace KeyFile {

// The extensions the program gives the two formats' files; what a file holds is told by its content.
inline constexpr QLatin1String CompatibleExtension("key");
inline constexpr QLatin1String ProtectedExtension("tkey");

// The largest file read: over a million entries. A larger one is refused before it takes the memory.
inline constexpr qsizetype MaxSize = 64 * 1024 * 1024;

// What a read takes besides a regular file.
enum class TAccept {
    FilesOnly, // anything else in the file's place (a pipe, a device, a socket) is refused at once, never waited for
    PipesToo   // a pipe is read to its end, as a command line tool reads <(...)
};

// Raises EInOutError for a file of that size, over MaxSize: no read would take it back, so it is not written either.
void CheckSize(qsizetype size);

// The whole content of an existing file, of MaxSize bytes at most.
QByteArray Read(const QString& fileName, TAccept accept = TAccept::FilesOnly);

// Replaces the file's content with the image, or creates it, readable and writable by its owner only. The image goes
// to a new file in the same folder, which is written whole and synced before it takes the old one's place: whatever
// fails before that, the old file stays whole and no new file is left behind; after it, only a disk that fails to
// sync the folder is reported. A name that is a symbolic link writes the file at the end of its links. Only a regular
// file is replaced (a device, a pipe or a socket of that name is refused), and it keeps its owner where the system
// lets the writer give it. SIGHUP, SIGINT, SIGQUIT and SIGTERM wait, in the writing thread, until the write is done
// or undone.
// With TExisting::Kept, a file of that name, also one that another writer makes meanwhile, is kept as it is: the
// write raises EEXIST and leaves nothing.
enum class TExisting { Replaced, Kept };
void Write(const QString& fileName, QByteArrayView image, TExisting existing = TExisting::Replaced);

// A file as the program last read or wrote it: which file it is, and a digest of the content it had.
struct TStamp {
    QByteArray Path; // at the end of the name's symbolic links
    dev_t Device = 0;
    ino_t Inode = 0;
    QByteArray Digest;
};

// The stamp of the file the name leads to, with the content just read from it or written to it; nothing when there is
// no such file.
std::optional<TStamp> StampOf(const QString& fileName, QByteArrayView content);

// Whether the name leads to the stamp's file: the same path, or the same file under another spelling of it.
bool IsStampedFile(const TStamp& stamp, const QString& fileName);

// Whether the file the name leads to is the stamp's file and holds other content now. A file that is gone has nothing
// to lose; one that cannot be read counts as changed.
bool ChangedSince(const TStamp& stamp, const QString& fileName);

} // namespace KeyFile
