#include "Cp1252Validator.h"

#include "Cp1252.h"

QValidator::State TCp1252Validator::validate(QString& input, int&) const
{
    return Cp1252::FirstUnencodable(input) < 0 ? Acceptable : Invalid;
}
