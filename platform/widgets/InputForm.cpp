#include "InputForm.h"

#include "BurnString.h"
#include "Cp1252.h"
#include "Cp1252Validator.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <limits>

const QString TInputForm::EndNotKeptText =
    QStringLiteral("Ein Leerzeichen oder Steuerzeichen am Ende des Passworts\rginge verloren, wenn die Liste "
                   "gespeichert oder gesperrt\rwird, während sein Eintrag zuletzt steht.");

namespace {

// Takes a widget's text out of it and burns the last buffer that held it: once the widget lets go of its text, this
// copy is the only one.
template <typename Widget>
void BurnTextOf(Widget* widget)
{
    QString text = widget->text();
    widget->setText(QString());
    BurnString(text);
}

} // namespace

TInputForm::TInputForm(const QString& caption, const QString& prompt, TEcho echo, TFieldText text, QWidget* parent)
    : QDialog(parent)
    , FField(new QLineEdit(this))
{
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(DialogLines(prompt), this);
    label->setBuddy(FField);
    layout->addWidget(label);
    layout->addWidget(FField);
    FField->setValidator(new TCp1252Validator(text, FField));
    // The line edit's own limit, 32767 characters, would cut a longer field loaded from a key file.
    FField->setMaxLength(std::numeric_limits<int>::max());
    FField->setMinimumWidth(260);

    if (echo == TEcho::Masked) {
        // Password mode also keeps the text from the clipboard, the X selection and input methods.
        FField->setEchoMode(QLineEdit::Password);
        FField->setAttribute(Qt::WA_InputMethodEnabled, false);
        FShowText = new QCheckBox(QStringLiteral("Passwort anzeigen"), this);
        FShownText = new QLabel(this);
        FShownText->setTextFormat(Qt::PlainText);
        FShownText->setTextInteractionFlags(Qt::NoTextInteraction);
        FShownText->setContextMenuPolicy(Qt::NoContextMenu);
        FShownText->hide();
        layout->addWidget(FShowText);
        layout->addWidget(FShownText);
        connect(FShowText, &QCheckBox::toggled, this, [this](bool shown) {
            FShownText->setVisible(shown);
            if (shown)
                FShownText->setText(FField->text());
            else
                BurnTextOf(FShownText);
        });
        connect(FField, &QLineEdit::textChanged, this, [this](const QString& text) {
            if (FShowText->isChecked())
                FShownText->setText(text);
        });
    }

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    if (text == TFieldText::Password) {
        // OK waits, and says why, while the Password ends in what the stored text would drop.
        FEndNotKept = new QLabel(DialogLines(EndNotKeptText), this);
        FEndNotKept->hide();
        layout->insertWidget(layout->indexOf(buttons), FEndNotKept);
        const auto check = [this, ok](const QString& password) {
            const bool notKept = TCp1252Validator::EndIsNotKept(password);
            ok->setEnabled(!notKept);
            if (FEndNotKept->isVisibleTo(this) == notKept)
                return;
            // The box grows to show the label and keeps a size the user gave it; before it is shown, it fits.
            FEndNotKept->setVisible(notKept);
            if (isVisible())
                resize(size().expandedTo(sizeHint()));
            else
                adjustSize();
        };
        connect(FField, &QLineEdit::textChanged, this, check);
    }
}

void TInputForm::accept()
{
    if (FEndNotKept && TCp1252Validator::EndIsNotKept(FField->text()))
        return;
    QDialog::accept();
}

TInputForm::~TInputForm()
{
    Forget();
}

bool TInputForm::Execute(QByteArray& value)
{
    {
        QString preset = Cp1252::Decode(value);
        FField->setText(preset);
        BurnString(preset);
    }
    FField->selectAll();
    const bool accepted = exec() == QDialog::Accepted;
    QString text = FField->text();
    Forget();
    std::optional<QByteArray> bytes = Cp1252::Encode(text);
    BurnString(text);
    if (!accepted || !bytes) {
        if (bytes)
            BurnString(*bytes);
        return false;
    }
    BurnString(value);
    value = std::move(*bytes);
    return true;
}

void TInputForm::Forget()
{
    BurnTextOf(FField);
    if (FShownText)
        BurnTextOf(FShownText);
}
