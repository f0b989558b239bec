#include "SysUtils.h"

#include "Cp1252.h"

#include <limits>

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
