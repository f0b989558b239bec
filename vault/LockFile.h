#pragma once

#include "SysUtils.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The lock file "temp.$$$": the list while the window is locked, in the current folder, in the format of the vault's
// key file (a vault image, or a protected one). This run
// holds at most one lock file, the one it wrote (or took over from an earlier run to unlock it), and overwrites no
// other: a lock file that an earlier run left in the way is first moved aside under a name of its own. A held lock
// file carries an advisory lock (flock), so that another Tresorix running at the same time leaves it alone.
class TLockFile {
public:
    static const QString FileName;

    // The lock file's path in the current folder; empty when that folder has no path any more (it was removed).
    static QString InCurrentFolder();

    // Writes the image as this run's lock file in the current folder. A lock file already there that this run does
    // not hold, or holds only to unlock it for an earlier run, is moved aside first; the name it keeps is returned
    // (empty when there was none). One that another running Tresorix holds is left alone: the lock fails. On failure
    // nothing has changed on the disk.
    QString Write(QByteArrayView image);
    // Holds the lock file an earlier run left at that path, to unlock it; false when another running Tresorix holds
    // it.
    bool TakeOver(const QString& path);
    // The held file's content.
    QByteArray Read() const;
    // Overwrites and deletes the held file; on failure it stays held.
    void Wipe();
    // Leaves the held file where it is and holds none: it may hold the only good copy of a list.
    void Release();

    bool Held() const { return !FPath.isEmpty(); }
    const QString& Path() const { return FPath; }
    bool TakenOver() const { return FTakenOver; }

    // Writes the image beside the lock file of the current folder under a name of its own that no file had, as a lock
    // file moved aside is named, and returns that name: for a list that must be kept while another running Tresorix
    // holds the lock file.
    static QString WriteBeside(QByteArrayView image);
    // Gives a lock file a new name beside it that no other file has, and returns it. A vault image gets the key file
    // extension, a protected one the protected key file's, so that either can be loaded from the disk; what a wipe
    // left gets the lock file's own. One that another running Tresorix holds is not moved: that raises an error.
    static QString MoveAside(const QString& path);
    // Moves the held file aside as MoveAside does and lets it go; returns its new name.
    QString SetAside();
    // Whether another process holds the lock file at that path.
    static bool HeldElsewhere(const QString& path);
    // Whether the content is no vault image but what a wipe leaves behind: nothing, or the byte ramp 1, 2, 3, ...
    static bool IsWiped(QByteArrayView content);

private:
    bool Hold(const QString& path);
    static QString MoveAsideUnlocked(const QString& path);
    static QString Rename(const QString& path);

    QString FPath;
    bool FTakenOver = false;
    TFileDescriptor FHold;
};
