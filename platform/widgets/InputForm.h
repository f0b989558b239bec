#pragma once

#include "Dialogs.h"

#include <QByteArray>
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

// The modal input box: a prompt, one field and OK and Abbrechen. The field is taken only with what code page 1252
// holds, an entry's field without the bytes that separate the fields in the vault text, and an entry's Password not
// while it ends in a blank or a control character: until then the box says why, and OK waits. What was typed stays in
// the field as it was typed. A masked field never shows its text and never hands it to the clipboard or the X
// selection; "Passwort anzeigen" shows it beside the field in a label that cannot be selected. Every copy of the text
// that the box made is burnt when it closes.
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
    QLabel* WhyNotTaken() const { return FWhyNotTaken; }

    static const QString EndNotKeptText;
    static const QString NotInCodePageText;
    static const QString SeparatesFieldsText;

protected:
    void accept() override;

private:
    void Forget();

    QLineEdit* FField;
    QCheckBox* FShowText = nullptr;
    QLabel* FShownText = nullptr;
    QLabel* FWhyNotTaken = nullptr;
    TFieldText FText;
};
