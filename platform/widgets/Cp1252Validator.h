#pragma once

#include "Dialogs.h"

#include <QValidator>

#include <optional>

// Accepts only text that code page 1252 holds; for an entry's field, also not the control characters 0x01 to 0x03,
// which separate the fields in the vault text (a field holding one would come back from the next lock or load cut in
// two, with an entry that was never entered). An entry's Password that ends in a blank or a control character is not
// acceptable either. Such text is never dropped or replaced as it is typed or pasted: it stays in the field, not yet
// acceptable, and Refusal says why. A keystroke dropped without a word would leave a masked field with another
// password than the one typed.
class TCp1252Validator : public QValidator {
    Q_OBJECT

public:
    enum class TWhy { NotInCodePage, SeparatesFields, EndNotKept };
    struct TRefusal {
        TWhy Why;
        qsizetype Character; // the first such character, counted from 1 as the user counts them
        char32_t CodePoint;
    };

    explicit TCp1252Validator(TFieldText text, QObject* parent = nullptr)
        : QValidator(parent)
        , FText(text)
    {}
    State validate(QString& input, int& position) const override;
    // Why a field of this kind does not take text, or nothing when it does.
    static std::optional<TRefusal> Refusal(QStringView text, TFieldText field);
    // Whether a Password ends in a blank or a control character, which the stored text drops when its entry comes last.
    static bool EndIsNotKept(QStringView password);

private:
    TFieldText FText;
};
