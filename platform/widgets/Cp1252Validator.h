#pragma once

#include "Dialogs.h"

#include <QValidator>

// Accepts only text that code page 1252 holds; for an entry's field, also not the control characters 0x01 to 0x03,
// which separate the fields in the vault text (a field holding one would come back from the next lock or load cut in
// two, with an entry that was never entered). Anything else is refused as it is typed or pasted, never replaced. An
// entry's Password that ends in a blank or a control character is not yet acceptable.
class TCp1252Validator : public QValidator {
    Q_OBJECT

public:
    explicit TCp1252Validator(TFieldText text, QObject* parent = nullptr)
        : QValidator(parent)
        , FText(text)
    {}
    State validate(QString& input, int& position) const override;
    // Whether a Password ends in a blank or a control character, which the stored text drops when its entry comes last.
    static bool EndIsNotKept(const QString& password);

private:
    TFieldText FText;
};
