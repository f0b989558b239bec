#include "Dialogs.h"

#include "Guard.h"
#include "InputForm.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include <array>

namespace {

TQtDialogService& QtDialogs()
{
    static TQtDialogService service;
    return service;
}

TDialogService*& Current()
{
    static TDialogService* current = &QtDialogs();
    return current;
}

QString CaptionOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QStringLiteral("Warnung");
    case mtError: return QStringLiteral("Fehler");
    case mtInformation: return QStringLiteral("Information");
    case mtConfirmation: return QStringLiteral("Bestätigen");
    case mtCustom: break;
    }
    return QApplication::applicationDisplayName();
}

QMessageBox::Icon IconOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

struct TButtonKind {
    TMsgDlgBtn Button;
    const char16_t* Text;
    QMessageBox::ButtonRole Role;
    TModalResult Result;
};

constexpr std::array<TButtonKind, 4> ButtonKinds = {{
    {mbYes, u"&Ja", QMessageBox::YesRole, mrYes},
    {mbNo, u"&Nein", QMessageBox::NoRole, mrNo},
    {mbOK, u"OK", QMessageBox::AcceptRole, mrOk},
    {mbCancel, u"Abbrechen", QMessageBox::RejectRole, mrCancel},
}};

} // namespace

QString DialogLines(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

TDialogService& DialogService()
{
    return *Current();
}

TDialogService* SetDialogService(TDialogService* service)
{
    TDialogService* previous = Current();
    Current() = service ? service : &QtDialogs();
    return previous;
}

TModalResult TQtDialogService::MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int)
{
    QMessageBox box(IconOf(type), CaptionOf(type), DialogLines(message), QMessageBox::NoButton,
                    QApplication::activeWindow());
    QList<QPair<QAbstractButton*, TModalResult>> results;
    for (const TButtonKind& kind : ButtonKinds) {
        if (!buttons.testFlag(kind.Button))
            continue;
        QPushButton* button = box.addButton(QString::fromUtf16(kind.Text), kind.Role);
        results.append({button, kind.Result});
        if (kind.Button == mbCancel)
            box.setEscapeButton(button);
    }
    box.exec();
    for (const auto& [button, result] : std::as_const(results)) {
        if (box.clickedButton() == button)
            return result;
    }
    return mrCancel;
}

bool TQtDialogService::InputQuery(const QString& caption, const QString& prompt, QByteArray& value, TEcho echo)
{
    TInputForm form(caption, prompt, echo, QApplication::activeWindow());
    return form.Execute(value);
}

bool TQtDialogService::FileDialog(TFileDialogKind kind, const QString& filter, const QString& defaultExt,
                                  QString& fileName)
{
    QFileDialog dialog(QApplication::activeWindow());
    const QString description = filter.section(u'|', 0, 0);
    const QString patterns = filter.section(u'|', 1, 1).replace(u';', u' ');
    dialog.setNameFilter(QStringLiteral("%1 (%2)").arg(description, patterns));
    dialog.setDefaultSuffix(defaultExt);
    if (kind == TFileDialogKind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    fileName = dialog.selectedFiles().first();
    return true;
}

TModalResult MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext)
{
    const TModalWait waiting;
    return DialogService().MessageDlg(message, type, buttons, helpContext);
}

bool InputQuery(const QString& caption, const QString& prompt, QByteArray& value, TEcho echo)
{
    const TModalWait waiting;
    return DialogService().InputQuery(caption, prompt, value, echo);
}

QByteArray InputBox(const QString& caption, const QString& prompt, const QByteArray& preset, TEcho echo)
{
    QByteArray value = preset;
    if (!InputQuery(caption, prompt, value, echo))
        return preset;
    return value;
}
