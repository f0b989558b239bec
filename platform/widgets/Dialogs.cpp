#include "Dialogs.h"

#include "Application.h"
#include "Guard.h"
#include "InputForm.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>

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

// The window a dialog belongs to: the active one; between two dialogs none is active, and then it is the main window
// while it is shown. A dialog that belonged to none would open behind a main window that stays on top.
QWidget* DialogParent()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    QWidget* main = Application().MainForm();
    return main && main->isVisible() && !main->isMinimized() ? main : nullptr;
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

int FilterCount(const QString& filter)
{
    return static_cast<int>(filter.count(u'|') + 1) / 2;
}

QString FilterExtension(const QString& filter, int index)
{
    if (index < 1 || index > FilterCount(filter))
        return QString();
    const QString first = filter.section(u'|', 2 * index - 1, 2 * index - 1).section(u';', 0, 0).trimmed();
    if (!first.startsWith(QStringLiteral("*.")))
        return QString();
    const QString extension = first.mid(2);
    return extension.contains(u'*') || extension.contains(u'?') ? QString() : extension;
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

TModalResult TQtDialogService::MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int,
                                          TMsgDlgButtons defaultButton)
{
    QMessageBox box(IconOf(type), CaptionOf(type), DialogLines(message), QMessageBox::NoButton, DialogParent());
    QList<QPair<QAbstractButton*, TModalResult>> results;
    for (const TButtonKind& kind : ButtonKinds) {
        if (!buttons.testFlag(kind.Button))
            continue;
        QPushButton* button = box.addButton(QString::fromUtf16(kind.Text), kind.Role);
        results.append({button, kind.Result});
        if (kind.Button == mbCancel)
            box.setEscapeButton(button);
        if (defaultButton.testFlag(kind.Button))
            box.setDefaultButton(button);
    }
    box.exec();
    for (const auto& [button, result] : std::as_const(results)) {
        if (box.clickedButton() == button)
            return result;
    }
    return mrCancel;
}

bool TQtDialogService::InputQuery(const QString& caption, const QString& prompt, QByteArray& value, TEcho echo,
                                  TFieldText text)
{
    TInputForm form(caption, prompt, echo, text, DialogParent());
    return form.Execute(value);
}

bool TQtDialogService::FileDialog(TFileDialogKind kind, const QString& filter, const QString& defaultExt,
                                  QString& fileName, int& filterIndex)
{
    QFileDialog dialog(DialogParent());
    QStringList types;
    for (int index = 1; index <= FilterCount(filter); ++index) {
        const QString description = filter.section(u'|', 2 * index - 2, 2 * index - 2);
        const QString patterns = filter.section(u'|', 2 * index - 1, 2 * index - 1).replace(u';', u' ');
        types.append(QStringLiteral("%1 (%2)").arg(description, patterns));
    }
    dialog.setNameFilters(types);
    const int shown = filterIndex >= 1 && filterIndex <= types.size() ? filterIndex : 1;
    const auto suffixOf = [&](int index) {
        const QString extension = FilterExtension(filter, index);
        return extension.isEmpty() ? defaultExt : extension;
    };
    if (!types.isEmpty())
        dialog.selectNameFilter(types.at(shown - 1));
    dialog.setDefaultSuffix(suffixOf(shown));
    // A name typed without an extension gets the one of the type chosen at the time. The dialog's own parts can still
    // emit while it is torn down, after the types and the function the connection uses are gone and when it is no
    // file dialog any more: the connection goes first.
    const QMetaObject::Connection suffixFollowsType =
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& type) {
            dialog.setDefaultSuffix(suffixOf(static_cast<int>(types.indexOf(type)) + 1));
        });
    const auto disconnect = qScopeGuard([&suffixFollowsType] { QObject::disconnect(suffixFollowsType); });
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
    if (const qsizetype chosen = types.indexOf(dialog.selectedNameFilter()); chosen >= 0)
        filterIndex = static_cast<int>(chosen) + 1;
    return true;
}

TModalResult MessageDlg(const QString& message, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext,
                        TMsgDlgButtons defaultButton)
{
    const TModalWait waiting;
    return DialogService().MessageDlg(message, type, buttons, helpContext, defaultButton);
}

bool InputQuery(const QString& caption, const QString& prompt, QByteArray& value, TEcho echo, TFieldText text)
{
    const TModalWait waiting;
    return DialogService().InputQuery(caption, prompt, value, echo, text);
}

QByteArray InputBox(const QString& caption, const QString& prompt, const QByteArray& preset, TEcho echo,
                    TFieldText text)
{
    QByteArray value = preset;
    if (!InputQuery(caption, prompt, value, echo, text))
        return preset;
    return value;
}
