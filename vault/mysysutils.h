#pragma once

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
