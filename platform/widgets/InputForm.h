#pragma once

#include "Dialogs.h"

#include <QByteArray>
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

// The modal input box: a prompt, one field and OK and Abbrechen. The field takes only what code page 1252 holds, and an
// entry's field not the bytes that separate the fields in the vault text. A masked field never shows its text and
// never hands it to the clipboard or the X selection; "Passwort anzeigen" shows it beside the field in a label that
// cannot be selected. An entry's Password is not taken while it ends in a blank or a control character. Every copy of
// the text that the box made is burnt when it closes.
class TInputForm : public QDialog {
    Q_OBJECT

public:
    TInputForm(const QString& caption, const QString& prompt, TEcho echo, TFieldText text = TFieldText::Entry,
               QWidget* parent = nullptr);
    ~TInputForm() override;

    // Shows the box with the field preset to value; on OK the field's bytes go to value and the result is true, on
    // Abbrechen value stays as it was.
    bool Execute(QByteArray& value);

    QLineEdit* Field() const { return FField; }
    QCheckBox* ShowText() const { return FShowText; }
    QLabel* ShownText() const { return FShownText; }
    QLabel* EndNotKept() const { return FEndNotKept; }

    static const QString EndNotKeptText;

protected:
    void accept() override;

private:
    void Forget();

    QLineEdit* FField;
    QCheckBox* FShowText = nullptr;
    QLabel* FShownText = nullptr;
    QLabel* FEndNotKept = nullptr; // an entry's Password only
};
