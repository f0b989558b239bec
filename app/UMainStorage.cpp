// The main window's storage: key files, the card, the master password, the lock to the tray and the question on
// closing. The window itself, its status line, entries and clipboard are in UMain.cpp.
#include "UMain.h"

#include "Application.h"
#include "BurnString.h"
#include "Dialogs.h"
#include "FileDialogs.h"
#include "KeyFile.h"
#include "Menus.h"
#include "ProgressBar.h"
#include "SCardC32.h"
#include "ShellApi.h"
#include "SysUtils.h"
#include "Timer.h"
#include "UProgress.h"
#include "mysysutils.h"

#include <QFile>

namespace {

const QString MasterCaption = QStringLiteral("Masterpassword");
const QString PasswordError = QStringLiteral("Fehler bei der Passwordeingabe!");

} // namespace

// ---- key files

bool TMainForm::LoadFromFile(const QString& fileName)
{
    const QByteArray image = KeyFile::Read(fileName);
    const bool taken = FVault.OpenVaultImage(image);
    UpdateSizeGauge();
    return taken;
}

void TMainForm::SaveToFile(const QString& fileName)
{
    KeyFile::Write(fileName, FVault.BuildVaultImage());
}

void TMainForm::BFileSaveClick(QObject*)
{
    if (!SaveDialog->Execute())
        return;
    SaveToFile(SaveDialog->FileName);
    FVault.TakeSnapshot();
}

void TMainForm::BFileLoadClick(QObject*)
{
    if (!OpenDialog->Execute())
        return;
    LoadFromFile(OpenDialog->FileName);
    FVault.TakeSnapshot();
}

// ---- card storage

void TMainForm::BCardLoadClick(QObject*)
{
    const int memory = CardMemSize();
    QByteArray buffer(memory, '\0');
    TBurnOnExit burnBuffer(buffer);
    ShowStatus("Reading SmartCard...", "Reading SmartCard...", clBlue, false, false);
    SmartCard->ExecCommand("Card,MemRead,0," + IntToStr(memory), nullptr, 0, buffer.data(), memory);
    ShowStatus("SmartCard ready...", "SmartCard ready...", clLime, false, true);
    FVault.OpenVaultImage(FVault.CardImage(buffer));
    FVault.TakeSnapshot();
    UpdateSizeGauge();
}

void TMainForm::BCardSaveClick(QObject*)
{
    QByteArray image = FVault.BuildVaultImage();
    TBurnOnExit burnImage(image);
    const int memory = CardMemSize();
    if (image.size() > memory) {
        ::MessageDlg(QStringLiteral("Not enought space available on\rthis SmartCard!"), mtError, mbOK, 0);
        return;
    }
    image.append(QByteArray(memory - image.size(), '\0'));
    ShowStatus("Writing SmartCard...", "Writing SmartCard...", clBlue, false, false);
    SmartCard->ExecCommand("Card,MemWrite,0," + IntToStr(memory), image.constData(), memory, nullptr, 0);
    ShowStatus("SmartCard ready...", "SmartCard ready...", clLime, false, true);
    FVault.TakeSnapshot();
    UpdateSizeGauge();
}

void TMainForm::SmartCardCardWait(QObject*, int)
{
    ShowStatus("Waiting for SmartCard", "Waiting for SmartCard", clYellow, false, false);
}

void TMainForm::SmartCardCardDetect(QObject*, int)
{
    ShowStatus("Detecting SmartCard", "Detecting SmartCard", clYellow, true, false);
}

void TMainForm::SmartCardCardInvalid(QObject*, int)
{
    ShowStatus("Invalid SmartCard!", "Invalid SmartCard!", clRed, true, false);
}

void TMainForm::SmartCardCardValid(QObject*, int)
{
    ShowStatus("SmartCard ready...", "SmartCard ready...", clLime, false, true);
}

void TMainForm::SmartCardCardActive(QObject*, int)
{
    ShowStatus("SmartCard ready...", "SmartCard ready...", clLime, false, true);
}

void TMainForm::SmartCardCardLock(QObject*, int, int)
{
    ShowStatus("SmartCard locked!", "SmartCard locked!", clYellow, false, false);
}

void TMainForm::SmartCardDeviceError(QObject*, int)
{
    ShowStatus("Terminal not found!", "Terminal not found!", clRed, false, false);
}

void TMainForm::SmartCardDeviceSearch(QObject*, int port, int progress)
{
    const QByteArray text = "Searching Terminal...";
    const QByteArray hint = text + " [" + IntToStr(port) + "]";
    const int before = StatusProgress->Position();
    if (before > 0 && before < 100) {
        ShowStatus(text, hint, clRed, true, false);
        StatusProgress->show();
    } else {
        if (progress == 254)
            ::MessageDlg(QStringLiteral("Terminal found!"), mtInformation, mbOK, 0);
        if (progress == 255)
            ::MessageDlg(QStringLiteral("Terminal not found!"), mtError, mbOK, 0);
        ShowStatus(text, hint, clRed, false, false);
        StatusProgress->hide();
    }
    StatusProgress->SetPosition(progress);
}

void TMainForm::SmartCardProgress(QObject*, int, int progress)
{
    if (!ProgressForm)
        return;
    if (!ProgressForm->isVisible()) {
        ProgressForm->ProgressBar->SetPosition(progress);
        // A transfer that is done with its first report must close its window all the same.
        if (progress == 100)
            ProgressForm->CloseTimer->SetEnabled(true);
        ProgressForm->ShowModal();
        return;
    }
    ProgressForm->ProgressBar->SetPosition(progress);
    if (progress == 100)
        ProgressForm->CloseTimer->SetEnabled(true);
}

// ---- master password

void TMainForm::ShowPasswordError()
{
    ::MessageDlg(PasswordError, mtError, mbOK, 0);
}

void TMainForm::BMasterpwdClick(QObject*)
{
    QByteArray old, fresh, confirmation;
    TBurnOnExit burnOld(old), burnFresh(fresh), burnConfirmation(confirmation);
    if (!InputQuery(MasterCaption, QStringLiteral("Bitte geben sie ihr altes Masterpassword an!"), old, TEcho::Masked))
        return;
    if (old != FVault.MasterPassword())
        return ShowPasswordError();
    if (!InputQuery(MasterCaption, QStringLiteral("Bitte geben sie ihr neues Masterpassword an!"), fresh,
                    TEcho::Masked))
        return ShowPasswordError();
    if (!InputQuery(MasterCaption, QStringLiteral("Bitte bestätigen sie das neue Masterpassword!"), confirmation,
                    TEcho::Masked))
        return ShowPasswordError();
    if (fresh != confirmation)
        return ShowPasswordError();
    FVault.SetMasterPassword(fresh);
    ::MessageDlg(QStringLiteral("Masterpassword erfolgreich geändert"), mtInformation, mbOK, 0);
}

// ---- lock and unlock

void TMainForm::ChangeWindowClick(QObject*)
{
    if (FLocked)
        Unlock();
    else
        Lock();
}

// Without a notification area a hidden window could not be reached again: it waits minimised in the task bar.
void TMainForm::HideLocked()
{
    if (SystemTrayAvailable())
        hide();
    else if (!isMinimized())
        showMinimized();
}

void TMainForm::Lock()
{
    miChangeWindow->SetCaption("&Open Tresorix");
    FLocked = true;
    HideLocked();
    try {
        SaveToFile(LockFileName);
    } catch (...) {
        // No lock file, no way back to the list: the window comes back with the list as it was.
        FLocked = false;
        miChangeWindow->SetCaption("&Close Tresorix");
        showNormal();
        Application().Restore();
        throw;
    }
    FEntries.Clear();
    FVault.BurnMasterPassword();
}

void TMainForm::Unlock()
{
    QByteArray password;
    if (!InputQuery(MasterCaption, QStringLiteral("Bitte geben sie ihr Masterpassword an!"), password, TEcho::Masked)) {
        ShowPasswordError();
        HideLocked();
        return;
    }
    FVault.SetMasterPassword(password);
    BurnString(password);
    miChangeWindow->SetCaption("&Close Tresorix");
    bool taken = false;
    try {
        taken = LoadFromFile(LockFileName);
    } catch (...) {
        miChangeWindow->SetCaption("&Open Tresorix");
        FVault.BurnMasterPassword();
        HideLocked();
        throw;
    }
    if (!taken) {
        // The lock file holds the only copy of the list: it stays, and so does the lock.
        miChangeWindow->SetCaption("&Open Tresorix");
        FVault.BurnMasterPassword();
        HideLocked();
        return;
    }
    WipeFile(1, LockFileName);
    FLocked = false;
    showNormal();
    Application().Restore();
}

// ---- closing

bool TMainForm::FormCloseQuery()
{
    StatusTimer->SetEnabled(false);
    ClipboardTimer->SetEnabled(false);
    StatusProgress->hide();
    CopyToClipboard(ClipboardBlank);
    // Locked, the list in memory is empty and the lock file holds the real one: nothing to ask, nothing to save.
    if (FLocked || !FVault.IsModified())
        return true;
    const TModalResult answer = ::MessageDlg(QStringLiteral("Sollen Änderungen gespeichert werden?"), mtConfirmation,
                                             {mbYes, mbNo, mbCancel}, 0);
    if (answer == mrNo)
        return true;
    if (answer == mrYes) {
        if (!SmartCard->Active()) {
            BFileSaveClick(this);
        } else {
            const TModalResult where =
                ::MessageDlg(QStringLiteral("Sollen die Daten auf SmartCard\rgespeichert werden?"), mtConfirmation,
                             {mbYes, mbNo, mbCancel}, 0);
            if (where == mrYes)
                BCardSaveClick(this);
            else if (where == mrNo)
                BFileSaveClick(this);
        }
    }
    return !FVault.IsModified();
}
