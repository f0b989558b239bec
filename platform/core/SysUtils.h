#pragma once

#include "Exception.h"

#include <QByteArray>

// A text that is no integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

QByteArray IntToStr(qint64 value);

// Reads a 32-bit integer: optional blanks before it, an optional sign, then decimal digits, or hexadecimal ones after
// "$" or "0x". Anything else, or a value out of range, raises EConvertError with the text in its message.
int StrToInt(const QByteArray& text);
