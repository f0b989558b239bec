#include "SysUtils.h"

#include "Cp1252.h"

#include <cerrno>
#include <limits>
#include <unistd.h>
#include <utility>

QByteArray IntToStr(qint64 value)
{
    return QByteArray::number(value);
}

int StrToInt(const QByteArray& text)
{
    const auto fail = [&]() -> int {
        throw EConvertError(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(Cp1252::Decode(text)));
    };
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == text.size())
        return fail();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return fail();
        value = value * base + digit;
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return fail();
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
        return fail();
    return static_cast<int>(value);
}

EInOutError::EInOutError(int errorCode, QString message)
    : Exception(std::move(message))
    , FErrorCode(errorCode)
{}

QString InOutErrorMessage(int errorCode)
{
    switch (errorCode) {
    case ENOENT: return QStringLiteral("Datei nicht gefunden");
    case ENOTDIR: return QStringLiteral("Pfad nicht gefunden");
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return QStringLiteral("Zugriff verweigert");
    case EMFILE:
    case ENFILE: return QStringLiteral("Zu viele geöffnete Dateien");
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return QStringLiteral("Disk voll");
    case ENAMETOOLONG:
    case EINVAL: return QStringLiteral("Ungültiger Dateiname");
    default: return QStringLiteral("E/A-Fehler %1").arg(errorCode);
    }
}

void RaiseInOutError(int errorCode)
{
    throw EInOutError(errorCode, InOutErrorMessage(errorCode));
}

TFileDescriptor::~TFileDescriptor()
{
    Close();
}

TFileDescriptor::TFileDescriptor(TFileDescriptor&& other) noexcept
    : FFd(std::exchange(other.FFd, -1))
{}

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept
{
    if (this != &other) {
        Close();
        FFd = std::exchange(other.FFd, -1);
    }
    return *this;
}

int TFileDescriptor::Close() noexcept
{
    if (FFd < 0)
        return 0;
    const int fd = std::exchange(FFd, -1);
    // Linux releases the descriptor even when close reports an error, so it is never closed twice.
    return ::close(fd) == 0 ? 0 : errno;
}
