#include "Cp1252Validator.h"

#include "Cp1252.h"

#include <algorithm>

QValidator::State TCp1252Validator::validate(QString& input, int&) const
{
    return Refusal(input, FText) ? Intermediate : Acceptable;
}

std::optional<TCp1252Validator::TRefusal> TCp1252Validator::Refusal(QStringView text, TFieldText field)
{
    // Every character before the first one refused is in the code page, and none of them is half of a pair.
    const auto refusal = [text](TWhy why, qsizetype at) {
        return TRefusal{why, at + 1, static_cast<char32_t>(text.sliced(at).toUcs4().value(0))};
    };
    qsizetype separator = -1;
    if (field != TFieldText::AnyCodePage) {
        const auto found =
            std::find_if(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x01 && c.unicode() <= 0x03; });
        separator = found == text.end() ? -1 : found - text.begin();
    }
    const qsizetype unencodable = Cp1252::FirstUnencodable(text);
    if (unencodable >= 0 && (separator < 0 || unencodable < separator))
        return refusal(TWhy::NotInCodePage, unencodable);
    if (separator >= 0)
        return refusal(TWhy::SeparatesFields, separator);
    if (field == TFieldText::Password && EndIsNotKept(text))
        return refusal(TWhy::EndNotKept, text.size() - 1);
    return std::nullopt;
}

bool TCp1252Validator::EndIsNotKept(QStringView password)
{
    return !password.isEmpty() && password.back().unicode() <= 0x20;
}
