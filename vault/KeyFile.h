#pragma once

#include "Exception.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// A file that cannot be read or written. The message names the failure in the program's language; the code is the
// system's error number, for tools that speak another.
class EInOutError : public Exception {
public:
    EInOutError(int errorCode, QString message);
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// Key files and the lock file: one vault image each, its bytes as they are, nothing else.
namespace KeyFile {

// The whole content of an existing file.
QByteArray Read(const QString& fileName);

// Replaces the file's content with the image, or creates it, readable and writable by its owner only. The image goes
// to a new file in the same folder that then takes the old one's place: whatever fails, the old file stays whole.
void Write(const QString& fileName, QByteArrayView image);

// The message for a system error number, as the program shows it.
QString MessageFor(int errorCode);

} // namespace KeyFile
