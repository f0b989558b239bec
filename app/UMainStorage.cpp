// The main window's storage: key files, the card, the master password and the vault's questions. The window itself,
// its status line, entries and clipboard are in UMain.cpp; the lock, the unlock and closing in UMainLock.cpp.
#include "UMain.h"

#include "BurnString.h"
#include "Cp1252.h"
#include "Dialogs.h"
#include "EntryCodec.h"
#include "Exception.h"
#include "FileDialogs.h"
#include "KeyFile.h"
#include "OnExit.h"
#include "ProgressBar.h"
#include "SCardC32.h"
#include "SysUtils.h"
#include "Timer.h"
#include "UProgress.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

const QString TMainForm::NotVerifiedQuestion =
    QStringLiteral("Masterpassword konnte nicht verifiziert werden!\rSoll es mit einem anderen Masterpasswort "
                   "versucht werden?");
const QString TMainForm::UseAnywayQuestion = QStringLiteral("Soll trotzdem versucht werden, die Daten zu verwenden?");
const QString TMainForm::ProbeText = QStringLiteral("PROBE");
const QString TMainForm::RetryPrompt =
    QStringLiteral("Bitte geben sie das Masterpassword an, mit dem es erneut versucht werden soll!");
const QString TMainForm::NotOpenedQuestion = QStringLiteral(
    "Die geschützte Schlüsseldatei lässt sich mit diesem Masterpasswort nicht öffnen: Das Masterpasswort "
    "ist falsch, oder die Datei wurde verändert.\rSoll es mit einem anderen Masterpasswort versucht "
    "werden?");
const QString TMainForm::ChangedSinceSeenQuestion = QStringLiteral(
    "Die Datei %1 wurde verändert, seit sie hier geladen oder gespeichert wurde, vielleicht von einem anderen "
    "laufenden Tresorix. Diese Änderungen gehen verloren, wenn sie überschrieben wird.\rSoll sie trotzdem "
    "überschrieben werden?");
const QString TMainForm::OtherFileQuestion = QStringLiteral(
    "Die Datei %1 gibt es schon, und die Liste in diesem Fenster stammt nicht aus ihr. Was sie hält, geht verloren, "
    "wenn sie ersetzt wird.\rSoll sie trotzdem ersetzt werden?");
const QString TMainForm::CardChangedSinceSeenQuestion = QStringLiteral(
    "Die Daten auf der SmartCard wurden verändert, seit sie hier geladen oder gespeichert wurden, vielleicht von "
    "einem anderen laufenden Tresorix, oder es steckt eine andere Karte im Leser. Diese Daten gehen verloren, wenn "
    "die Karte überschrieben wird.\rSoll sie trotzdem überschrieben werden?");
const QString TMainForm::CardEmptySinceSeenQuestion = QStringLiteral(
    "Die SmartCard ist leer, doch die Liste in diesem Fenster wurde von einer SmartCard geladen oder auf eine "
    "gespeichert: Vielleicht steckt eine andere Karte im Leser als die mit der Liste.\rSoll die Liste auf diese "
    "Karte gespeichert werden?");
const QString TMainForm::CardNotSeenQuestion = QStringLiteral(
    "Auf der SmartCard liegen schon Daten, und die Liste in diesem Fenster stammt nicht von ihr. Sie gehen verloren, "
    "wenn die Karte überschrieben wird.\rSoll sie trotzdem überschrieben werden?");
const QString TMainForm::WeakCardFormatQuestion = QStringLiteral(
    "Die Liste ist als geschützte Schlüsseldatei gespeichert. Die SmartCard hält sie im kompatiblen Format, aus dem "
    "jeder, der die Karte liest, das Masterpasswort zurückgewinnen kann, und mit ihm auch die geschützte "
    "Schlüsseldatei öffnen.\rSoll die Liste trotzdem auf die SmartCard gespeichert werden?");
const QString TMainForm::FirstMasterPrompt =
    QStringLiteral("Die Liste hat noch kein Masterpassword. Bitte geben sie eines an!");
const QString TMainForm::EmptyMasterPasswordError = QStringLiteral(
    "Ein leeres Masterpassword schützt nichts: Die Liste stünde lesbar in der Schlüsseldatei, auf der SmartCard und "
    "in der Sperrdatei.");
// Short enough for the error box with the lock's words before it; a long Account name is what is cut.
const QString TMainForm::FieldEndNotKeptMessage =
    QStringLiteral("Ein Leerzeichen oder Steuerzeichen am Ende der Liste ginge beim Schreiben verloren: Bitte ändern "
                   "sie das Feld %1 des Eintrags \"%2\".");
const QString TMainForm::SaveFilter = QStringLiteral("Keyfile|*.%1|Protected keyfile|*.%2")
                                          .arg(KeyFile::CompatibleExtension, KeyFile::ProtectedExtension);

namespace {

const QString MasterCaption = QStringLiteral("Masterpassword");
const QString PasswordError = QStringLiteral("Fehler bei der Passwordeingabe!");
const QString NewMasterPrompt = QStringLiteral("Bitte geben sie ihr neues Masterpassword an!");
const QString ConfirmNewMasterPrompt = QStringLiteral("Bitte bestätigen sie das neue Masterpassword!");

// What identifies a card's memory as this window saw it: a digest of it, or nothing when every byte is 0, or every
// byte 0xFF, as on a new card.
std::optional<QByteArray> CardDigest(QByteArrayView memory)
{
    const bool blank = memory.isEmpty() || ((memory.front() == '\0' || memory.front() == '\xff') &&
                                            memory.count(memory.front()) == memory.size());
    if (blank)
        return std::nullopt;
    return QCryptographicHash::hash(memory, QCryptographicHash::Sha256);
}

// The file dialogs move the current folder, where the lock file goes, to the folder of the file chosen. A save or load
// that took nothing moves it back: the folder where a save just failed (a full stick, a share that takes no writes)
// would take the next lock, and the list kept at the session's end, with it.
auto FolderBackUnless(const bool& taken)
{
    return TOnExit([&taken, folder = QDir::currentPath()] {
        if (!taken)
            QDir::setCurrent(folder);
    });
}

// The Save dialog's types, as SaveFilter lists them.
constexpr int CompatibleType = 1;
constexpr int ProtectedType = 2;

} // namespace

// ---- key files

// The size gauge is brought up to date by the callers once the list and its master password are settled: a card
// pulled a moment ago fails the gauge, and must not fail a load that has already put a list in.
TVault::TOpenResult TMainForm::LoadFromFile(const QString& fileName, std::optional<KeyFile::TStamp>* stamp)
{
    QByteArray content = KeyFile::Read(fileName);
    TBurnOnExit burnContent(content); // a compatible image gives the master password away
    if (stamp)
        *stamp = KeyFile::StampOf(fileName, content);
    return FVault.OpenKeyFile(content);
}

// A password tried on an image that does not open belongs to that image, not to the list the window keeps: the list
// stays under the password it had, which the next lock and save use.
TVault::TOpenResult TMainForm::OpenKeepingPassword(const std::function<TVault::TOpenResult()>& open)
{
    const TSecretBytes previous(FVault.MasterPassword());
    const bool outermost = FPasswordOfTheList == nullptr;
    if (outermost)
        FPasswordOfTheList = &previous;
    const TOnExit forget([this, outermost] {
        if (outermost)
            FPasswordOfTheList = nullptr;
    });
    TVault::TOpenResult result = TVault::TOpenResult::NotLoaded;
    try {
        result = open();
    } catch (...) {
        FVault.SetMasterPassword(previous);
        throw;
    }
    if (result == TVault::TOpenResult::NotLoaded)
        FVault.SetMasterPassword(previous);
    return result;
}

// Another window may have saved its own list to the file since this one saw it: overwriting it unasked would lose
// that list's changes without a trace.
bool TMainForm::SaveToFile(const QString& fileName, TVault::TFormat format)
{
    QByteArray content = FVault.BuildKeyFile(format);
    TBurnOnExit burnContent(content);
    KeyFile::CheckSize(content.size()); // a list too large is said before the question
    // A file this list came from or went to is replaced unasked while it holds what this window saw there; any other
    // file of that name holds a list of its own.
    const auto seen =
        std::find_if(FKeyFilesSeen.begin(), FKeyFilesSeen.end(),
                     [&fileName](const KeyFile::TStamp& stamp) { return KeyFile::IsStampedFile(stamp, fileName); });
    const QString question = seen != FKeyFilesSeen.end()
                                 ? (KeyFile::ChangedSince(*seen, fileName) ? ChangedSinceSeenQuestion : QString())
                                 : (QFileInfo(fileName).isFile() ? OtherFileQuestion : QString());
    if (!question.isEmpty() && ::MessageDlg(question.arg(fileName), mtWarning, {mbYes, mbNo}, 0, mbNo) != mrYes)
        return false;
    KeyFile::Write(fileName, content);
    FVault.SetFormat(format);
    if (seen != FKeyFilesSeen.end())
        FKeyFilesSeen.erase(seen);
    SeeKeyFile(KeyFile::StampOf(fileName, content));
    return true;
}

void TMainForm::SeeKeyFile(std::optional<KeyFile::TStamp> stamp)
{
    if (stamp)
        FKeyFilesSeen.push_back(std::move(*stamp));
}

void TMainForm::AnotherListCameIn()
{
    FKeyFilesSeen.clear();
    FCardSeen.reset();
}

// The stored text drops blanks and control characters at its very end: a list whose last field ends in one would
// come back changed. Nothing is written then, and the user changes the entry. The window's own Password box takes no
// such Password; an Account or Username with nothing after it, or a list loaded from elsewhere, can still end so.
void TMainForm::CheckTheEndIsKept() const
{
    const std::optional<TFieldPlace> cut = FieldCutShortWhenStored(FEntries);
    if (!cut)
        return;
    static const QString fields[] = {QStringLiteral("Account"), QStringLiteral("Username"), QStringLiteral("Password")};
    throw Exception(FieldEndNotKeptMessage.arg(fields[cut->Field], Cp1252::Decode(FEntries.Item(cut->Row).Caption())));
}

// The dialog offers the format the list came in first; the type the user chooses is the format written.
void TMainForm::BFileSaveClick(QObject*)
{
    CheckTheEndIsKept();
    SaveDialog->FilterIndex = FVault.Format() == TVault::TFormat::Protected ? ProtectedType : CompatibleType;
    bool saved = false;
    const auto back = FolderBackUnless(saved);
    if (!SaveDialog->Execute())
        return;
    saved = SaveToFile(SaveDialog->FileName, SaveDialog->FilterIndex == ProtectedType ? TVault::TFormat::Protected
                                                                                      : TVault::TFormat::Compatible);
    if (saved)
        FVault.TakeSnapshot();
}

// A load replaces the list: unsaved changes are saved or let go first, as on closing.
void TMainForm::BFileLoadClick(QObject*)
{
    if (!AskToSaveChanges())
        return;
    bool loaded = false;
    const auto back = FolderBackUnless(loaded);
    if (!OpenDialog->Execute())
        return;
    // The user may rather have the list that a run left locked in this folder.
    if (const std::optional<TVault::TOpenResult> restored = RestoreEarlierLockFile()) {
        loaded = *restored != TVault::TOpenResult::NotLoaded;
        return;
    }
    // A load that took nothing leaves the list as it was, unsaved changes included.
    const QString fileName = OpenDialog->FileName;
    std::optional<KeyFile::TStamp> seen;
    loaded = OpenKeepingPassword([this, &fileName, &seen] { return LoadFromFile(fileName, &seen); }) !=
             TVault::TOpenResult::NotLoaded;
    if (loaded) {
        FVault.TakeSnapshot();
        AnotherListCameIn();
        SeeKeyFile(std::move(seen));
    }
    UpdateSizeGauge();
}

// ---- card storage

void TMainForm::BCardLoadClick(QObject*)
{
    // The card may have gone while the question was open.
    if (!AskToSaveChanges() || !BCardLoad->isEnabled())
        return;
    QByteArray buffer = ReadCard(CardMemSize());
    TBurnOnExit burnBuffer(buffer);
    if (OpenKeepingPassword([this, &buffer] { return FVault.OpenCardImage(buffer); }) !=
        TVault::TOpenResult::NotLoaded) {
        FVault.TakeSnapshot();
        AnotherListCameIn();
        FCardSeen = CardDigest(buffer);
    }
    UpdateSizeGauge();
}

QByteArray TMainForm::ReadCard(int memory)
{
    QByteArray buffer(memory, '\0');
    ShowStatus(TLook::Reading);
    try {
        SmartCard->ExecCommand("Card,MemRead,0," + IntToStr(memory), nullptr, 0, buffer.data(), memory);
    } catch (...) {
        BurnString(buffer);
        throw;
    }
    ShowStatus(TLook::Ready);
    return buffer;
}

// What the card holds now, read whole, as CardDigest identifies it.
std::optional<QByteArray> TMainForm::CardContent(int memory)
{
    QByteArray buffer = ReadCard(memory);
    TBurnOnExit burnBuffer(buffer);
    return CardDigest(buffer);
}

// Another window may have saved its own list to the card since this one saw it, or another card may be in the
// reader: the card is read first, and what it holds is written over unasked only when this window saw it so. A new
// card is written at once, unless this window saw a list on a card: then the list may be on another card than the
// one in the reader, which may be another reader's that the library went over to when the user's card was pulled. The
// card is read again after every question: it may have been swapped while the question was open.
void TMainForm::BCardSaveClick(QObject*)
{
    CheckTheEndIsKept();
    // The card holds the compatible format only, which gives the master password away to whoever reads it.
    if (FVault.Format() == TVault::TFormat::Protected &&
        ::MessageDlg(WeakCardFormatQuestion, mtWarning, {mbYes, mbNo}, 0, mbNo) != mrYes)
        return;
    QByteArray image = FVault.BuildVaultImage();
    TBurnOnExit burnImage(image);
    std::optional<QByteArray> given = FCardSeen; // what the card may hold to be written over
    int memory = 0;
    for (;;) {
        memory = CardMemSize();
        if (image.size() > memory) {
            ::MessageDlg(QStringLiteral("Not enought space available on\rthis SmartCard!"), mtError, mbOK, 0);
            return;
        }
        const std::optional<QByteArray> held = CardContent(memory);
        if (held == given || (!held && !FCardSeen))
            break;
        const QString& question = !held       ? CardEmptySinceSeenQuestion
                                  : FCardSeen ? CardChangedSinceSeenQuestion
                                              : CardNotSeenQuestion;
        if (::MessageDlg(question, mtWarning, {mbYes, mbNo}, 0, mbNo) != mrYes)
            return;
        given = held;
    }
    // The whole memory, the image followed by zero bytes: a new string, since one that grows leaves its old bytes
    // behind in freed memory.
    QByteArray content = image + QByteArray(memory - image.size(), '\0');
    TBurnOnExit burnContent(content);
    ShowStatus(TLook::Writing);
    SmartCard->ExecCommand("Card,MemWrite,0," + IntToStr(memory), content.constData(), memory, nullptr, 0);
    // Saved from here on: the status refreshes the gauge, which asks the card again and may find it gone.
    FCardSeen = CardDigest(content);
    FVault.TakeSnapshot();
    ShowStatus(TLook::Ready);
}

void TMainForm::SmartCardCardWait(QObject*, int)
{
    ShowStatus(TLook::Waiting);
}

void TMainForm::SmartCardCardDetect(QObject*, int)
{
    ShowStatus(TLook::Detecting);
}

void TMainForm::SmartCardCardInvalid(QObject*, int)
{
    ShowStatus(TLook::Invalid);
}

void TMainForm::SmartCardCardValid(QObject*, int)
{
    ShowStatus(TLook::Ready);
}

void TMainForm::SmartCardCardActive(QObject*, int)
{
    ShowStatus(TLook::Ready);
}

void TMainForm::SmartCardCardLock(QObject*, int, int)
{
    ShowStatus(TLook::Locked);
}

void TMainForm::SmartCardDeviceError(QObject*, int)
{
    ShowStatus(TLook::TerminalNotFound);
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

bool TMainForm::AskNewMasterPassword(QByteArray& password, const QString& prompt, const QString& confirmPrompt,
                                     TCancel cancel)
{
    QByteArray confirmation;
    TBurnOnExit burnConfirmation(confirmation);
    const bool given = InputQuery(MasterCaption, prompt, password, TEcho::Masked, TFieldText::AnyCodePage) &&
                       InputQuery(MasterCaption, confirmPrompt, confirmation, TEcho::Masked, TFieldText::AnyCodePage);
    if (!given || password != confirmation) {
        BurnString(password);
        if (given || cancel == TCancel::ShowsError)
            ShowPasswordError();
        return false;
    }
    return true;
}

void TMainForm::BMasterpwdClick(QObject*)
{
    QByteArray old, fresh;
    TBurnOnExit burnOld(old), burnFresh(fresh);
    if (!InputQuery(MasterCaption, QStringLiteral("Bitte geben sie ihr altes Masterpassword an!"), old, TEcho::Masked,
                    TFieldText::AnyCodePage))
        return;
    if (old != FVault.MasterPassword())
        return ShowPasswordError();
    if (!AskNonEmptyMasterPassword(fresh, NewMasterPrompt, TCancel::ShowsError))
        return;
    FVault.SetMasterPassword(fresh);
    ::MessageDlg(QStringLiteral("Masterpassword erfolgreich geändert"), mtInformation, mbOK, 0);
}

// The empty master password scrambles nothing: a list under it stands as it is in its key file, on its card and in the
// lock file. A new master password is never the empty one.
bool TMainForm::AskNonEmptyMasterPassword(QByteArray& fresh, const QString& prompt, TCancel cancel)
{
    if (!AskNewMasterPassword(fresh, prompt, ConfirmNewMasterPrompt, cancel))
        return false;
    if (fresh.isEmpty()) {
        ::MessageDlg(EmptyMasterPasswordError, mtError, mbOK, 0);
        return false;
    }
    return true;
}

// ---- what the vault asks of the window

bool TMainForm::DigestCheckSwitchedOff() const
{
    return ECardStatus->text() == ProbeText;
}

// Only a Yes tries again: a box that somehow closed without an answer must not start the tries over and over.
bool TMainForm::TryAnotherMasterPassword()
{
    return ::MessageDlg(NotVerifiedQuestion, mtWarning, {mbYes, mbNo}, 0) == mrYes;
}

bool TMainForm::UseUnverifiedData()
{
    return ::MessageDlg(UseAnywayQuestion, mtWarning, {mbYes, mbNo}, 0) == mrYes;
}

bool TMainForm::TryAnotherMasterPasswordToUnseal()
{
    return ::MessageDlg(NotOpenedQuestion, mtWarning, {mbYes, mbNo}, 0) == mrYes;
}

void TMainForm::SealedImageRefused(SealedImage::TFailure why, const SealedImage::THeader& header)
{
    const SealedImage::TCost cost = header.Cost;
    QString reason;
    switch (why) {
    case SealedImage::TFailure::UnknownVersion:
        reason = QStringLiteral("Sie hat die Version %1 des Formats, die diese Version von Tresorix nicht kennt.")
                     .arg(header.Version);
        break;
    case SealedImage::TFailure::CostRefused:
        reason =
            QStringLiteral("Ihre Schlüsselableitung verlangt %1 Durchgänge über %2 KiB Speicher, mehr als Tresorix "
                           "zulässt (höchstens %3 Durchgänge, %4 KiB und %5 KiB mal Durchgänge): Sie ist "
                           "beschädigt.")
                .arg(cost.Passes)
                .arg(cost.MemoryKiB)
                .arg(SealedImage::MaxPasses)
                .arg(SealedImage::MaxMemoryKiB)
                .arg(SealedImage::MaxWorkKiB);
        break;
    case SealedImage::TFailure::NoMemory:
        reason = QStringLiteral("Für ihre Schlüsselableitung fehlen %1 KiB Speicher.").arg(cost.MemoryKiB);
        break;
    case SealedImage::TFailure::None:
    case SealedImage::TFailure::DoesNotOpen: break;
    }
    ::MessageDlg(QStringLiteral("Die geschützte Schlüsseldatei wird nicht geöffnet.\r") + reason, mtError, mbOK, 0);
}

// The user supplies the password to try, and changes none: the one in force is no "old" password to confirm.
void TMainForm::AskMasterPasswordToTry()
{
    QByteArray password;
    TBurnOnExit burnPassword(password);
    if (AskNewMasterPassword(password, RetryPrompt, QStringLiteral("Bitte bestätigen sie das Masterpassword!")))
        FVault.SetMasterPassword(password);
}
