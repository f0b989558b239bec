#pragma once

#include "InodeFlags.h"

#include <QFile>
#include <QString>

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
        FAppendOnly = SetInodeFlag(FPath, FS_APPEND_FL, true);
    }
    ~TUndeletableFolder()
    {
        if (FMode)
            ::chmod(FPath.constData(), 0755);
        if (FAppendOnly)
            SetInodeFlag(FPath, FS_APPEND_FL, false);
    }
    TUndeletableFolder(const TUndeletableFolder&) = delete;
    TUndeletableFolder& operator=(const TUndeletableFolder&) = delete;

    bool Possible() const { return FMode || FAppendOnly; }

private:
    QByteArray FPath;
    bool FMode = false;
    bool FAppendOnly = false;
};
