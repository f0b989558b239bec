#include "Cp1252Validator.h"

#include "Cp1252.h"

#include <algorithm>

QValidator::State TCp1252Validator::validate(QString& input, int&) const
{
    const auto separatesFields = [](QChar c) { return c.unicode() >= 0x01 && c.unicode() <= 0x03; };
    if (FText != TFieldText::AnyCodePage && std::any_of(input.cbegin(), input.cend(), separatesFields))
        return Invalid;
    if (Cp1252::FirstUnencodable(input) >= 0)
        return Invalid;
    // Typed on, the Password may still get an end that is kept.
    return FText == TFieldText::Password && EndIsNotKept(input) ? Intermediate : Acceptable;
}

bool TCp1252Validator::EndIsNotKept(const QString& password)
{
    return !password.isEmpty() && password.back().unicode() <= 0x20;
}
