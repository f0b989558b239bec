#pragma once

#include <QValidator>

// Accepts only text that code page 1252 can hold: a character outside it is refused as it is typed or pasted, never
// replaced.
class TCp1252Validator : public QValidator {
    Q_OBJECT

public:
    using QValidator::QValidator;
    State validate(QString& input, int& position) const override;
};
