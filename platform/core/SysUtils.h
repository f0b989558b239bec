#pragma once

#include "Exception.h"

#include <QByteArray>
#include <QString>

// A text that is no integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

QByteArray IntToStr(qint64 value);

// Reads a 32-bit integer: optional blanks before it, an optional sign, then decimal digits, or hexadecimal ones after
// "$" or "0x". Anything else, or a value out of range, raises EConvertError with the text in its message.
int StrToInt(const QByteArray& text);

// A file that cannot be opened, read or written. The message names the failure in the program's language; the code is
// the system's error number, for tools that speak another.
class EInOutError : public Exception {
public:
    EInOutError(int errorCode, QString message);
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// The message for a system error number, as the program shows it ("Datei nicht gefunden", "Disk voll", ...).
QString InOutErrorMessage(int errorCode);
[[noreturn]] void RaiseInOutError(int errorCode);

// An open file descriptor that is closed when its holder goes, however it goes.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd = -1) noexcept
        : FFd(fd)
    {}
    ~TFileDescriptor();
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    TFileDescriptor(TFileDescriptor&& other) noexcept;
    TFileDescriptor& operator=(TFileDescriptor&& other) noexcept;

    int Get() const noexcept { return FFd; }
    bool Valid() const noexcept { return FFd >= 0; }
    // Closes now and reports the error number of a failed close (0 when it succeeded); a closed holder closes nothing
    // more.
    int Close() noexcept;

private:
    int FFd;
};
