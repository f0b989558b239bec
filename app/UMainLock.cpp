// The main window's lock to the tray, its unlock, the lock files of earlier runs, and closing.
//
// One rule holds for all of them: a lock, unlock or close that the user asks for while one of the window's handlers
// waits in a modal dialog or the progress window never runs in the middle of that handler. The nested event loop of
// the dialog still delivers tray clicks, minimising and close requests; they are carried out once the handler has
// returned, and a second unlock brings the open prompt to the front instead.
#include "UMain.h"

#include "Application.h"
#include "BurnString.h"
#include "Dialogs.h"
#include "Exception.h"
#include "Guard.h"
#include "KeyFile.h"
#include "Menus.h"
#include "OnExit.h"
#include "ProgressBar.h"
#include "SCardC32.h"
#include "ShellApi.h"
#include "Timer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

const QString MasterCaption = QStringLiteral("Masterpassword");

const QString EarlierLockFileQuestion =
    QStringLiteral("In diesem Ordner liegt die Sperrdatei %1 eines früheren Laufs. Sie hält die Liste, wie sie beim "
                   "Sperren war, mit Änderungen, die vielleicht nie gespeichert wurden.\rSoll statt der Schlüsseldatei "
                   "zuerst sie entsperrt werden?");
const QString SetAsideQuestion =
    QStringLiteral("Die Sperrdatei %1 eines früheren Laufs lässt sich nicht öffnen.\rSoll Tresorix ohne sie "
                   "weiterarbeiten? Sie bleibt dann unter einem neuen Namen erhalten.");
const QString WipedQuestion =
    QStringLiteral("Im Ordner liegt die Sperrdatei %1, die schon überschrieben ist und keine Daten mehr enthält."
                   "\rSoll sie beiseitegelegt werden?");
const QString LockFailedMessage =
    QStringLiteral("Sperren nicht möglich: %1\rSperrdatei: %2\rDie Liste bleibt geöffnet.");
const QString LockRefusedMessage = QStringLiteral("Sperren nicht möglich, die Liste bleibt geöffnet: %1");
const QString UnreadableMessage = QStringLiteral("Die Sperrdatei %1 lässt sich nicht lesen: %2");
const QString NotWipedMessage =
    QStringLiteral("Die Sperrdatei %1 ließ sich nicht löschen: %2\rDie Liste ist geladen; die Datei bleibt liegen.");
const QString NotKeptAtEndMessage =
    QStringLiteral("Tresorix soll beendet werden, doch die ungespeicherte Liste ließ sich nicht in der Sperrdatei "
                   "sichern: %1\rSperrdatei: %2\rTresorix bleibt geöffnet; bitte speichern sie die Liste.");
const QString KeptAsMessage =
    QStringLiteral("Die Sperrdatei eines früheren Laufs ist unter diesem Namen aufbewahrt:\r%1");

// What a run that ended while locked left behind, and what a failed wipe left: nothing to unlock.
bool HoldsNothing(const QString& path)
{
    try {
        QByteArray content = KeyFile::Read(path);
        TBurnOnExit burnContent(content);
        return TLockFile::IsWiped(content);
    } catch (const EInOutError&) {
        return false; // unreadable: whoever opens it hears why
    }
}

} // namespace

// ---- requests

void TMainForm::ChangeWindowClick(QObject*)
{
    Request(FLocked ? TRequest::Unlock : TRequest::Lock);
}

void TMainForm::Request(TRequest request)
{
    if (!ModalWaiting()) {
        CarryOut(request);
        return;
    }
    if (request == TRequest::Unlock && FUnlocking) {
        if (QWidget* prompt = QApplication::activeModalWidget()) {
            prompt->raise();
            prompt->activateWindow();
        }
        return;
    }
    // What the user asked for is decided now; the state it finds then decides whether anything is left to do.
    WhenHandlersReturn([form = QPointer<TMainForm>(this), request] {
        if (form)
            form->CarryOut(request);
    });
}

void TMainForm::CarryOut(TRequest request)
{
    if (FClosed)
        return;
    switch (request) {
    case TRequest::Lock:
        if (!FLocked)
            Lock();
        break;
    case TRequest::Unlock:
        if (FLocked)
            Unlock();
        break;
    case TRequest::Close: close(); break;
    }
}

// ---- lock and unlock

// Without a notification area a hidden window could not be reached again: it waits minimised in the task bar.
void TMainForm::HideLocked()
{
    if (SystemTrayAvailable())
        hide();
    else if (!isMinimized())
        showMinimized();
}

void TMainForm::ShowUnlocked()
{
    FLocked = false;
    miChangeWindow->SetCaption("&Close Tresorix");
    showNormal();
    Application().Restore();
}

void TMainForm::ShowKeptAs(const QString& keptAs)
{
    ::MessageDlg(KeptAsMessage.arg(keptAs), mtInformation, mbOK, 0);
}

void TMainForm::Lock()
{
    try {
        CheckTheEndIsKept();
    } catch (const Exception& error) {
        // The list would come back changed: it is not locked, and the window comes back from the minimising as it was.
        Application().Restore();
        throw Exception(LockRefusedMessage.arg(error.Message()));
    }
    miChangeWindow->SetCaption("&Open Tresorix");
    FLocked = true;
    HideLocked();
    QString keptAs;
    try {
        // In the format of the key file the list came from or went to.
        QByteArray content = FVault.BuildKeyFile();
        TBurnOnExit burnContent(content);
        keptAs = FLockFile.Write(content);
    } catch (const EInOutError& error) {
        // No lock file, no way back to the list: the window comes back with the list as it was.
        ShowUnlocked();
        throw EInOutError(error.ErrorCode(), LockFailedMessage.arg(error.Message(), TLockFile::InCurrentFolder()));
    } catch (...) {
        ShowUnlocked();
        throw;
    }
    FEntries.Clear();
    FVault.BurnMasterPassword();
    if (!keptAs.isEmpty())
        ShowKeptAs(keptAs);
}

void TMainForm::Unlock()
{
    FUnlocking = true;
    const TOnExit unlocking([this] { FUnlocking = false; });
    TVault::TOpenResult result = TVault::TOpenResult::NotLoaded;
    bool cancelled = false;
    try {
        result = LoadLockFile(&cancelled);
    } catch (...) {
        HideLocked();
        throw;
    }
    // A prompt cancelled tried nothing: the window stays locked, and the lock file is not one that does not open.
    if (result == TVault::TOpenResult::NotLoaded) {
        HideLocked();
        if (!cancelled)
            OfferToSetAside();
        return;
    }
    ShowUnlocked();
    // Only a list that verified lets its lock file go; a wipe that fails leaves the list here and says why.
    if (result == TVault::TOpenResult::Verified) {
        const QString path = FLockFile.Path();
        try {
            FLockFile.Wipe();
        } catch (const EInOutError& error) {
            throw EInOutError(error.ErrorCode(), NotWipedMessage.arg(path, error.Message()));
        }
    }
    // Last: a card that no longer answers fails the gauge, not the unlock.
    UpdateSizeGauge();
}

// Asks for the master password and loads the list from the held lock file. When nothing is loaded, the master
// password is what it was before. An unverified list is shown but its file is let go, never wiped or overwritten:
// it may hold the only good copy.
TVault::TOpenResult TMainForm::LoadLockFile(bool* cancelled)
{
    QByteArray password;
    TBurnOnExit burnPassword(password);
    const bool given = InputQuery(MasterCaption, QStringLiteral("Bitte geben sie ihr Masterpassword an!"), password,
                                  TEcho::Masked, TFieldText::AnyCodePage);
    if (cancelled)
        *cancelled = !given;
    if (!given) {
        ShowPasswordError();
        return TVault::TOpenResult::NotLoaded;
    }
    const TVault::TOpenResult result = OpenKeepingPassword([this, &password] {
        FVault.SetMasterPassword(password);
        try {
            return LoadFromFile(FLockFile.Path());
        } catch (const EInOutError& error) {
            throw EInOutError(error.ErrorCode(), UnreadableMessage.arg(FLockFile.Path(), error.Message()));
        }
    });
    if (result == TVault::TOpenResult::Unverified)
        FLockFile.Release();
    return result;
}

// A lock file that an earlier run left and that does not open must not keep the program locked for good.
void TMainForm::OfferToSetAside()
{
    if (!FLockFile.TakenOver())
        return;
    const QString path = FLockFile.Path();
    if (::MessageDlg(SetAsideQuestion.arg(path), mtConfirmation, {mbYes, mbNo}, 0) != mrYes)
        return;
    const QString keptAs = FLockFile.SetAside();
    ShowUnlocked();
    ShowKeptAs(keptAs);
}

void TMainForm::OfferToMoveWipedAside(const QString& path)
{
    if (::MessageDlg(WipedQuestion.arg(path), mtConfirmation, {mbYes, mbNo}, 0) == mrYes)
        ShowKeptAs(TLockFile::MoveAside(path));
}

// A key file's folder may hold the lock file of a run that ended while locked: the list as it was then, with changes
// that may never have been saved. The user chooses which of the two to open. True when the user chose the lock file.
std::optional<TVault::TOpenResult> TMainForm::RestoreEarlierLockFile()
{
    const QString path = TLockFile::InCurrentFolder();
    if (path == FLockFile.Path() || !QFileInfo(path).isFile() || HoldsNothing(path) || TLockFile::HeldElsewhere(path))
        return std::nullopt;
    if (::MessageDlg(EarlierLockFileQuestion.arg(path), mtConfirmation, {mbYes, mbNo}, 0) != mrYes)
        return std::nullopt;
    if (!FLockFile.TakeOver(path))
        return std::nullopt;
    TVault::TOpenResult result = TVault::TOpenResult::NotLoaded;
    try {
        result = LoadLockFile();
    } catch (...) {
        FLockFile.Release();
        throw;
    }
    if (result != TVault::TOpenResult::NotLoaded)
        AnotherListCameIn();
    if (result == TVault::TOpenResult::Verified)
        FLockFile.Wipe();
    else
        FLockFile.Release();
    UpdateSizeGauge();
    return result;
}

void TMainForm::ShowOnStart()
{
    const QString path = TLockFile::InCurrentFolder();
    // No lock file (a pipe or a folder of its name is none), or one that another Tresorix running here holds: nothing
    // of an earlier run to unlock.
    if (!QFileInfo(path).isFile() || TLockFile::HeldElsewhere(path)) {
        show();
        return;
    }
    if (HoldsNothing(path)) {
        show();
        QTimer::singleShot(0, this, [this, path] { Guarded([this, path] { OfferToMoveWipedAside(path); }); });
        return;
    }
    // A lock file left by a run that ended while locked holds the list: start locked and ask for it at once.
    if (!FLockFile.TakeOver(path)) {
        show();
        return;
    }
    FLocked = true;
    miChangeWindow->SetCaption("&Open Tresorix");
    HideLocked();
    QTimer::singleShot(0, this, [this] { Guarded([this] { ChangeWindowClick(this); }); });
}

// ---- closing

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (ModalWaiting()) {
        // Asked for while a handler waits for the user (the tray's Exit during the save dialog): later.
        event->ignore();
        Request(TRequest::Close);
        return;
    }
    bool canClose = false;
    Guarded([&] { canClose = FormCloseQuery(); });
    if (!canClose) {
        event->ignore();
        return;
    }
    event->accept();
    FClosed = true;
    emit Closed();
}

bool TMainForm::FormCloseQuery()
{
    StatusTimer->SetEnabled(false);
    ClipboardTimer->SetEnabled(false);
    StatusProgress->hide();
    BlankClipboard();
    // Locked, the list in memory is empty and the lock file holds the real one: nothing to ask, nothing to save.
    return FLocked || AskToSaveChanges();
}

bool TMainForm::AskToSaveChanges()
{
    if (!FVault.IsModified())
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

// ---- the end of the session

void TMainForm::KeepUnsavedListAtSessionEnd()
{
    // Closed, there is nothing left; locked, the lock file holds the list already.
    if (FClosed || FLocked)
        return;
    // A load that waits to try another master password has put the tried one in force; the list is under its own.
    const TSecretBytes inForce(FVault.MasterPassword());
    if (FPasswordOfTheList != nullptr)
        FVault.SetMasterPassword(*FPasswordOfTheList);
    const TOnExit putBack([this, &inForce] { FVault.SetMasterPassword(inForce); });
    if (!FVault.IsModified())
        return;
    QByteArray content = FVault.BuildKeyFile();
    TBurnOnExit burnContent(content);
    // Another Tresorix running in this folder may hold its own lock file here; at shutdown it ends as well and lets
    // it go. One that goes on running keeps it, and this list goes beside it under a name of its own.
    const auto notKept = [](const EInOutError& error) {
        return EInOutError(error.ErrorCode(), NotKeptAtEndMessage.arg(error.Message(), TLockFile::InCurrentFolder()));
    };
    constexpr int Tries = 20;
    for (int tries = 1; tries <= Tries; ++tries) {
        try {
            const QString keptAs = FLockFile.Write(content);
            if (!keptAs.isEmpty())
                std::fprintf(stderr, "Tresorix: the lock file of an earlier run is kept as %s\n",
                             QFile::encodeName(keptAs).constData());
            return;
        } catch (const EInOutError& error) {
            if (error.ErrorCode() != EBUSY)
                throw notKept(error);
        }
        if (tries < Tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    try {
        const QString keptAs = TLockFile::WriteBeside(content);
        std::fprintf(stderr, "Tresorix: another running Tresorix holds the lock file; the list is kept as %s\n",
                     QFile::encodeName(keptAs).constData());
    } catch (const EInOutError& error) {
        throw notKept(error);
    }
}
