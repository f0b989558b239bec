#pragma once

#include <QByteArray>
#include <QString>

// Overwrites a file where it lies with the byte ramp 1, 2, ..., 255, 0, 1, ... (one pass for any passes above 0),
// then deletes it. With passes 0 or below it only deletes, and a missing file is no error then. A file that cannot be
// opened, or is no regular file, raises EInOutError and stays; one that cannot be rewritten raises "Datei %s kann nicht
// erstellt werden" and is not deleted; one that cannot be deleted (a folder without write access) raises "Datei %s kann
// nicht gelöscht werden".
void WipeFile(int passes, const QString& fileName);

// Raises EInOutError for a name that is no regular file (a pipe, a device, a socket): files the program reads or
// rewrites whole are never waited for or written through.
[[noreturn]] void RaiseNotARegularFile();

// Renames without ever replacing a file of the new name; false, with errno, where that name is taken (EEXIST) or the
// rename fails. A file system without such a rename (some network file systems) gives the file the new name as a second
// one and then drops the first; one without second names either fails with EPERM or EOPNOTSUPP. Should the first name
// stay (a failed unlink, a kill in between), it is a second name of the file.
bool RenameNoReplace(const QByteArray& from, const QByteArray& to);
