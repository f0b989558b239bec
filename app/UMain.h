#pragma once

#include "KeyFile.h"
#include "ListItems.h"
#include "LockFile.h"
#include "Vault.h"
#include "VaultHost.h"

#include <QColor>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

class QFrame;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class TListView;
class TMenuItem;
class TNotifyIcon;
class TOpenDialog;
class TPopupMenu;
class TProgressBar;
class TSaveDialog;
class TSmartCard;
class TTimedLabel;
class TTimer;

// The main window: the entry list with its editing and the clipboard, the status line, the key files and the card,
// the master password, the lock to the tray and the question on closing. It owns the entry list and the vault that
// carries it in and out of memory, and answers the vault's questions. Its storage side is in UMainStorage.cpp, the
// lock, the unlock and closing in UMainLock.cpp.
class TMainForm : public QWidget, private TVaultHost {
    Q_OBJECT

public:
    static const QColor clRed, clLime, clYellow, clBlue;
    // What the clipboard is blanked with.
    static const QByteArray ClipboardBlank;
    // The questions asked when an image does not verify, and the lamp text that switches the check off.
    static const QString NotVerifiedQuestion;
    static const QString UseAnywayQuestion;
    static const QString ProbeText;
    // What the retry after a failed check asks for: the password to try, not a new one.
    static const QString RetryPrompt;
    // The question asked when a protected key file does not open, and the types of the Save dialog.
    static const QString NotOpenedQuestion;
    static const QString SaveFilter;
    static const QString EmptyMasterPasswordError;
    static const QString FirstMasterPrompt;
    static const QString FieldEndNotKeptMessage;
    static const QString ChangedSinceSeenQuestion;
    static const QString OtherFileQuestion;
    static const QString CardChangedSinceSeenQuestion;
    static const QString CardEmptySinceSeenQuestion;
    static const QString CardNotSeenQuestion;
    static const QString WeakCardFormatQuestion;

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Shows the window, or, when a lock file from an earlier run lies in the current folder, starts locked and asks
    // for the master password at once. A lock file that a failed wipe left holds nothing: the user is offered to
    // move it aside.
    void ShowOnStart();
    // The run ends without the window being closed (shutdown, logout, the display gone): an unsaved list goes into
    // the lock file, which the next start in this folder offers, as after a run that ended while locked. Throws when
    // it cannot be kept.
    void KeepUnsavedListAtSessionEnd();

    TListView* ListView;
    QGroupBox* gbMainMenu;
    QFrame* PBottom;
    QFrame* PBottomLeft;
    QFrame* PBottomRight;
    TProgressBar* SizeBar;
    QPushButton* BAccount;
    QPushButton* BUsername;
    QPushButton* BPassword;
    QPushButton* BMasterpwd;
    QPushButton* BExit;
    QStackedWidget* Notebook;
    QGroupBox* gbEditor;
    QPushButton* BDelete;
    QPushButton* BEdit;
    QPushButton* BAdd;
    QPushButton* BSystem;
    QPushButton* BGenPwd;
    TTimer* ClipboardTimer;
    QGroupBox* gbSystem;
    QPushButton* BEditor;
    TProgressBar* StatusProgress;
    QPushButton* BFileLoad;
    QPushButton* BFileSave;
    QPushButton* BCardSave;
    QPushButton* BCardLoad;
    TSmartCard* SmartCard;
    TSaveDialog* SaveDialog;
    TOpenDialog* OpenDialog;
    TPopupMenu* pmListView;
    TMenuItem* miAdd;
    TMenuItem* miEdit;
    TMenuItem* miDelete;
    TPopupMenu* pmTrayIcon;
    TMenuItem* miExit;
    TMenuItem* miChangeWindow;
    TTimer* StatusTimer;
    TPopupMenu* pmConfig;
    TMenuItem* miStayTop;
    TMenuItem* miClear;
    TTimedLabel* TStatus;
    QLineEdit* ECardStatus;

    void BAccountClick(QObject* sender);
    void BUsernameClick(QObject* sender);
    void BPasswordClick(QObject* sender);
    void BMasterpwdClick(QObject* sender);
    void ExitClick(QObject* sender);
    void BEditorClick(QObject* sender);
    void BFileLoadClick(QObject* sender);
    void BFileSaveClick(QObject* sender);
    void BSystemClick(QObject* sender);
    void AddClick(QObject* sender);
    void EditClick(QObject* sender);
    void DeleteClick(QObject* sender);
    void ClearClick(QObject* sender);
    void BGenPwdClick(QObject* sender);
    void StatusTimerTimer(QObject* sender);
    void ClipboardTimerEvent(QObject* sender);
    void ListViewKeyUp(QObject* sender, int key);
    void ChangeWindowClick(QObject* sender);
    void miStayTopClick(QObject* sender);
    void BCardLoadClick(QObject* sender);
    void BCardSaveClick(QObject* sender);
    void SmartCardCardActive(QObject* sender, int deviceIndex);
    void SmartCardCardDetect(QObject* sender, int deviceIndex);
    void SmartCardCardInvalid(QObject* sender, int deviceIndex);
    void SmartCardCardLock(QObject* sender, int deviceIndex, int taskIndex);
    void SmartCardCardValid(QObject* sender, int deviceIndex);
    void SmartCardCardWait(QObject* sender, int deviceIndex);
    void SmartCardDeviceError(QObject* sender, int deviceIndex);
    void SmartCardDeviceSearch(QObject* sender, int port, int progress);
    void SmartCardProgress(QObject* sender, int deviceIndex, int progress);

    // The status line in one call: text, hint, lamp colour, blinking, and the card buttons.
    void ShowStatus(const QByteArray& text, const QByteArray& hint, const QColor& colour, bool blink, bool cardButtons);
    // The looks the status line takes along the card's way, each with its text as its hint too.
    enum class TLook { LibraryFound, Waiting, Detecting, Invalid, Ready, Locked, TerminalNotFound, Reading, Writing };
    void ShowStatus(TLook look);
    void UpdateSizeGauge();
    int CardMemSize();

    TListItems& Entries() { return FEntries; }
    TVault& Vault() { return FVault; }
    const TLockFile& LockFile() const { return FLockFile; }
    TNotifyIcon* TrayIcon() const { return FTrayIcon; }
    bool Locked() const { return FLocked; }
    TListItem* SelectedItem() const;

signals:
    // The window has closed for good: the program ends.
    void Closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateComponents();
    QWidget* CreateLeftColumn();
    QWidget* CreatePage(const char* caption, QPushButton*& otherPage, const char* otherCaption, QGroupBox*& group,
                        std::initializer_list<std::pair<QPushButton**, const char*>> buttons);
    QWidget* CreateStatusBar();
    void CreateMenus();
    void ConnectHandlers();
    void ConnectCardEvents();
    void FormCreate();
    void FormDestroy();
    bool FormCloseQuery();
    // Asks whether unsaved changes are to be saved, and saves them where the user says. True when nothing is left to
    // lose: no changes, saved, or let go (No); false after Cancel or a save that did not happen.
    bool AskToSaveChanges();
    void ActivateCard();
    void CreateTrayIcon();

    void CopyCurrentField();
    void CopyToClipboard(const QByteArray& text);
    void BlankClipboard();
    // Reads and opens a key file or the lock file; with a stamp, also stamps the file with the content read.
    TVault::TOpenResult LoadFromFile(const QString& fileName, std::optional<KeyFile::TStamp>* stamp = nullptr);
    // Opens an image; when it loads nothing, or fails, the master password in force before is put back.
    TVault::TOpenResult OpenKeepingPassword(const std::function<TVault::TOpenResult()>& open);
    // False, with nothing written, when the file changed since this window last loaded or saved it and the user would
    // rather not overwrite what another program put there.
    bool SaveToFile(const QString& fileName, TVault::TFormat format);
    // The card's memory, read whole, with the status line along the way; the caller burns it.
    QByteArray ReadCard(int memory);
    // What the card holds now, read whole: a digest of it, or nothing when it holds no list.
    std::optional<QByteArray> CardContent(int memory);
    void SeeKeyFile(std::optional<KeyFile::TStamp> stamp);
    // A list from elsewhere replaced the one in the window: no file and no card holds it.
    void AnotherListCameIn();
    void SetLampColour(const QColor& colour);
    void ShowPasswordError();
    // A master password and its repetition; false when the user cancels or they differ (the error is shown, on a
    // cancel only when asked to).
    enum class TCancel { ShowsError, Silent };
    bool AskNewMasterPassword(QByteArray& password, const QString& prompt, const QString& confirmPrompt,
                              TCancel cancel = TCancel::ShowsError);
    // A new master password for the list, asked twice and never empty; false when none was given.
    bool AskNonEmptyMasterPassword(QByteArray& fresh, const QString& prompt, TCancel cancel);
    // Throws, naming the entry, when the stored text would cut short the last field of the list.
    void CheckTheEndIsKept() const;

    enum class TRequest { Lock, Unlock, Close };
    void Request(TRequest request);
    void CarryOut(TRequest request);
    void Lock();
    void Unlock();
    void HideLocked();
    void ShowUnlocked();
    // Says through cancelled whether the user cancelled the password prompt.
    TVault::TOpenResult LoadLockFile(bool* cancelled = nullptr);
    // Offers the list an earlier run left locked in the current folder in place of a key file being loaded: nothing
    // when there is none or the user declines, else what unlocking it gave.
    std::optional<TVault::TOpenResult> RestoreEarlierLockFile();
    void OfferToSetAside();
    void OfferToMoveWipedAside(const QString& path);
    void ShowKeptAs(const QString& keptAs);

    bool DigestCheckSwitchedOff() const override;
    bool TryAnotherMasterPassword() override;
    bool UseUnverifiedData() override;
    void AskMasterPasswordToTry() override;
    bool TryAnotherMasterPasswordToUnseal() override;
    void SealedImageRefused(SealedImage::TFailure why, const SealedImage::THeader& header) override;

    TListItems FEntries;
    TVault FVault;
    // The key files this window loaded or saved since the list came in, as it left them, and a digest of the card's
    // memory as it last loaded the list from a card or wrote it to one. What they hold may be replaced unasked.
    std::vector<KeyFile::TStamp> FKeyFilesSeen;
    std::optional<QByteArray> FCardSeen;
    TLockFile FLockFile;
    // The field the clipboard got last, until the blank is due.
    TSecretBytes FCopied;
    // While a load waits to try another master password: the one the list in memory is under.
    const TSecretBytes* FPasswordOfTheList = nullptr;
    TNotifyIcon* FTrayIcon = nullptr;
    QColor FStatusColor;
    bool FLocked = false;
    bool FUnlocking = false;
    bool FClosed = false;
};
