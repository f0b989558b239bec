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
const QString TInputForm::NotInCodePageText =
    QStringLiteral("Das Zeichen %1an Stelle %2 lässt sich nicht speichern:\rSchlüsseldateien und SmartCards halten "
                   "nur die Zeichen\rder Codepage 1252 (Windows-1252).");
const QString TInputForm::SeparatesFieldsText =
    QStringLiteral("Das Steuerzeichen %1an Stelle %2 trennt die Felder\rder gespeicherten Liste und lässt sich in "
                   "keinem Feld speichern.");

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

// Why OK waits. A masked field's note says where the character is, never what it is.
QString RefusalText(const TCp1252Validator::TRefusal& refusal, TEcho echo)
{
    const auto hex = [&refusal](int width) {
        return QString::number(static_cast<uint>(refusal.CodePoint), 16).toUpper().rightJustified(width, u'0');
    };
    const auto shown = [echo](const QString& what) { return echo == TEcho::Masked ? QString() : what + u' '; };
    switch (refusal.Why) {
    case TCp1252Validator::TWhy::NotInCodePage: {
        // A mark or a direction control would join the quotes or turn the note around: its number says enough.
        const char32_t c = refusal.CodePoint;
        const bool drawable = QChar::isPrint(c) && !QChar::isMark(c) && QChar::category(c) != QChar::Other_Format;
        const QString quoted = drawable ? u'\u201E' + QString::fromUcs4(&c, 1) + QStringLiteral("\u201C ") : QString();
        return TInputForm::NotInCodePageText.arg(shown(quoted + QStringLiteral("(U+") + hex(4) + u')'))
            .arg(refusal.Character);
    }
    case TCp1252Validator::TWhy::SeparatesFields:
        return TInputForm::SeparatesFieldsText.arg(shown(QStringLiteral("0x") + hex(2))).arg(refusal.Character);
    case TCp1252Validator::TWhy::EndNotKept: return TInputForm::EndNotKeptText;
    }
    return {};
}

} // namespace

TInputForm::TInputForm(const QString& caption, const QString& prompt, TEcho echo, TFieldText text, QWidget* parent)
    : QDialog(parent)
    , FField(new QLineEdit(this))
    , FText(text)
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

    // OK waits, and says why, while the field holds what cannot be stored: a character the code page lacks, a
    // separator of the vault text, or a Password's end that the stored text would drop.
    FWhyNotTaken = new QLabel(this);
    FWhyNotTaken->setTextFormat(Qt::PlainText);
    FWhyNotTaken->hide();
    layout->insertWidget(layout->indexOf(buttons), FWhyNotTaken);
    connect(FField, &QLineEdit::textChanged, this, [this, ok, echo](const QString& typed) {
        const std::optional<TCp1252Validator::TRefusal> refusal = TCp1252Validator::Refusal(typed, FText);
        ok->setEnabled(!refusal);
        const QString why = refusal ? DialogLines(RefusalText(*refusal, echo)) : QString();
        if (FWhyNotTaken->isVisibleTo(this) == refusal.has_value() && FWhyNotTaken->text() == why)
            return;
        FWhyNotTaken->setText(why);
        // The box grows to show the label and keeps a size the user gave it; before it is shown, it fits.
        FWhyNotTaken->setVisible(refusal.has_value());
        if (isVisible())
            resize(size().expandedTo(sizeHint()));
        else
            adjustSize();
    });
}

void TInputForm::accept()
{
    if (TCp1252Validator::Refusal(FField->text(), FText))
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
    BurnTextOf(FWhyNotTaken); // an Account's character, perhaps
}
