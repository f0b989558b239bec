#pragma once

#include "SysUtils.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Key files and the lock file: one vault image each, its bytes as they are, nothing else. Failures raise EInOutError.
namespace KeyFile {

// The whole content of an existing file.
QByteArray Read(const QString& fileName);

// Replaces the file's content with the image, or creates it, readable and writable by its owner only. The image goes
// to a new file in the same folder, which is written whole and synced before it takes the old one's place: whatever
// fails, the old file stays whole and no new file is left behind. A name that is a symbolic link writes its target.
void Write(const QString& fileName, QByteArrayView image);

} // namespace KeyFile
