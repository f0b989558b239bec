#include "Cp1252Validator.h"

#include "Cp1252.h"

#include <algorithm>

QValidator::State TCp1252Validator::validate(QString& input, int&) const
{
    const auto separatesFields = [](QChar c) { return c.unicode() >= 0x01 && c.unicode() <= 0x03; };
    if (FText == TFieldText::Entry && std::any_of(input.cbegin(), input.cend(), separatesFields))
        return Invalid;
    return Cp1252::FirstUnencodable(input) < 0 ? Acceptable : Invalid;
}
