#include "Application.h"
#include "BurnString.h"
#include "Cp1252.h"
#include "DigestEngine.h"
#include "EntryNotation.h"
#include "FileSizeLimit.h"
#include "KeyFile.h"
#include "ListView.h"
#include "MemoryScan.h"
#include "Menus.h"
#include "PasswordGenerator.h"
#include "ProgressBar.h"
#include "Raises.h"
#include "RecordingShell.h"
#include "SCardC32.h"
#include "ScriptedDialogs.h"
#include "SealedImage.h"
#include "ShellNotifyIcon.h"
#include "SysUtils.h"
#include "TimedLabel.h"
#include "Timer.h"
#include "UMain.h"

#include <QClipboard>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace EntryNotation;

namespace {

const QString SaveQuestion = QStringLiteral("Sollen Änderungen gespeichert werden?");
const QString PasswordError = QStringLiteral("Fehler bei der Passwordeingabe!");
const QString NotOpenedAnswer = QStringLiteral("wird nicht geöffnet");

QString ClipboardText()
{
    return QGuiApplication::clipboard()->text();
}

} // namespace

// The main window driven through its handlers, with a script answering its dialogs. Every test runs in a folder of
// its own, which is where the lock file goes.
class TestMainForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUp();
    void add_data();
    void add();
    void editFollowsTheEntryThroughTheSort();
    void editCancelledKeepsTheEntry();
    void editedEntryStaysInSight();
    void withoutSelectionNothingHappens();
    void deleteClearAndKeys();
    void passwordsAreMaskedInTheList();
    void copyThenBlankAfterTheCountdown();
    void copyingAnEmptyFieldCopiesNothing_data();
    void copyingAnEmptyFieldCopiesNothing();
    void copyKeyInTheListCopiesTheField_data();
    void copyKeyInTheListCopiesTheField();
    void blankGoesOnlyOverTheCopiedField_data();
    void blankGoesOnlyOverTheCopiedField();
    void generatePwdCopiesANewPassword();
    void masterPassword_data();
    void masterPassword();
    void keyFileRoundTrip();
    void keyFileChangedSinceItWasSeen_data();
    void keyFileChangedSinceItWasSeen();
    void savingOverAFileNotSeenHereAsks_data();
    void savingOverAFileNotSeenHereAsks();
    void savingBackToTheLoadedFileAfterASaveAsAsksNothing();
    void loadAsksToSaveUnsavedChanges_data();
    void loadAsksToSaveUnsavedChanges();
    void afterAnEarlierRunsListTheKeyFileIsAnotherList();
    void earlierRunsListThatDoesNotVerifyKeepsItsLockFile();
    void keyFileThatDoesNotVerify();
    void passwordTriedInVainIsNotKept_data();
    void passwordTriedInVainIsNotKept();
    void keyFileErrorsReachTheErrorBox();
    void protectedKeyFileRoundTrip();
    void protectedKeyFileThatDoesNotOpen_data();
    void protectedKeyFileThatDoesNotOpen();
    void saveDialogOffersTheFormatTheListCameIn();
    void probeLoadsWithoutChecking();
    void lockAndUnlock();
    void lockedWindowIgnoresItsControls();
    void protectedLockAndUnlock();
    void unlockCancelledStaysLocked();
    void unlockThatLoadsNothingKeepsTheLockFile();
    void unlockOfALockFileThatCannotBeRead();
    void lockFileThatCannotBeWrittenKeepsTheList_data();
    void lockFileThatCannotBeWrittenKeepsTheList();
    void lockInAFolderThatWasRemovedKeepsTheList();
    void fileThatTookNothingLeavesTheLockFolder_data();
    void fileThatTookNothingLeavesTheLockFolder();
    void listWhoseEndWouldBeCutIsNotWritten_data();
    void listWhoseEndWouldBeCutIsNotWritten();
    void lockLeavesNoCopyOfAPassword_data();
    void lockLeavesNoCopyOfAPassword();
    void imageReadLeavesNoCopy_data();
    void imageReadLeavesNoCopy();
    void close_data();
    void close();
    void closeWhileLockedAsksNothingAndKeepsTheLockFile_data();
    void closeWhileLockedAsksNothingAndKeepsTheLockFile();
    void listKeptAtSessionEnd_data();
    void listKeptAtSessionEnd();
    void listThatCannotBeKeptAtSessionEndSaysWhy();
    void listKeptAtSessionEndBesideAnotherTresorixsLockFile();
    void startsLockedWhenALockFileIsFound();
    void somethingElseOfTheLockFilesNameIsNoLockFile_data();
    void somethingElseOfTheLockFilesNameIsNoLockFile();
    void startUpLockFileThatHoldsNothing_data();
    void startUpLockFileThatHoldsNothing();
    void startUpLockFileThatDoesNotOpenCanBeSetAside_data();
    void startUpLockFileThatDoesNotOpenCanBeSetAside();
    void startUpUnlockCancelledStaysLocked();
    void minimisingLocksToTheTray();
    void withoutATrayTheLockedWindowWaitsMinimised();
    void statusLine();
    void sizeGaugeNeedsTheCardsMemorySize();
    void pagesAndStayOnTop();
    void aUsersDay();

private:
    void AddEntry(const QByteArray& account, const QByteArray& username, const QByteArray& password);
    // Before a load: unsaved changes are let go, the answer No to the question whether to save them first.
    void LetChangesGo()
    {
        if (FForm->Vault().IsModified())
            FDialogs->Answer(mrNo);
    }
    void Select(int row) { FForm->ListView->selectRow(row); }
    void SetMasterPassword(const QByteArray& password);
    // The list under its master password as a protected key file at the cheapest cost: opened in no time.
    QByteArray CheapProtected() const;

    std::unique_ptr<QTemporaryDir> FDir;
    TRecordingShell FShell;
    std::unique_ptr<TScriptedDialogs> FDialogs;
    std::unique_ptr<TMainForm> FForm;
    QString FSavedFolder;
};

void TestMainForm::initTestCase()
{
    FSavedFolder = QDir::currentPath();
}

void TestMainForm::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir::setCurrent(FDir->path()));
    FShell.Available = true;
    QGuiApplication::clipboard()->setText("before");
    FDialogs = std::make_unique<TScriptedDialogs>();
    FForm = std::make_unique<TMainForm>();
    FForm->show();
}

void TestMainForm::cleanup()
{
    FForm.reset();
    const bool answersLeft = !FDialogs->Answers.isEmpty();
    // Whatever a test did: an entry's fields refuse the bytes that separate fields in the vault text, and a master
    // password takes them, as one set before may hold them.
    QString wrongField;
    for (const TScriptedDialogs::TShown& shown : std::as_const(FDialogs->Shown)) {
        if (shown.Type != mtCustom || shown.Caption == "Open" || shown.Caption == "Save")
            continue;
        const TFieldText field = shown.Caption == "Masterpassword" ? TFieldText::AnyCodePage
                                 : shown.Caption == "Password"     ? TFieldText::Password
                                                                   : TFieldText::Entry;
        if (shown.Field != field)
            wrongField = shown.Caption + ": " + shown.Text;
    }
    FDialogs.reset();
    QDir::setCurrent(FSavedFolder);
    FDir.reset();
    QVERIFY2(!answersLeft, "the script holds answers to dialogs that were never shown");
    QVERIFY2(wrongField.isEmpty(), qPrintable("a field that takes the wrong text: " + wrongField));
}

void TestMainForm::AddEntry(const QByteArray& account, const QByteArray& username, const QByteArray& password)
{
    if (FForm->Vault().MasterPassword().isEmpty())
        FDialogs->TypeNewMasterPassword(TScriptedDialogs::FirstMasterPassword);
    FDialogs->Type(account);
    FDialogs->Type(username);
    FDialogs->Type(password);
    FForm->AddClick(FForm->BAdd);
}

void TestMainForm::SetMasterPassword(const QByteArray& password)
{
    FDialogs->Type(FForm->Vault().MasterPassword().toByteArray());
    FDialogs->Type(password);
    FDialogs->Type(password);
    FDialogs->Answer(mrOk);
    FForm->BMasterpwdClick(FForm->BMasterpwd);
}

QByteArray TestMainForm::CheapProtected() const
{
    return SealedImage::Seal(FForm->Vault().BuildVaultImage(), FForm->Vault().MasterPassword(), {1, 8});
}

void TestMainForm::startUp()
{
    QCOMPARE(FForm->windowTitle(), QStringLiteral("MainForm"));
    QCOMPARE(FForm->minimumSize(), QSize(330, 425));
    QCOMPARE(FForm->TStatus->Caption(), QByteArray("scard32.dll not found!"));
    QVERIFY(FForm->ECardStatus->isHidden());
    QVERIFY(!FForm->BCardLoad->isEnabled());
    QVERIFY(!FForm->BCardSave->isEnabled());
    QVERIFY(!FForm->SmartCard->Active());
    QCOMPARE(FForm->SizeBar->Max(), 100);
    QCOMPARE(FForm->SizeBar->Position(), 0);
    QCOMPARE(FForm->Notebook->currentIndex(), 0);
    QVERIFY(FForm->BExit->hasFocus() || !FForm->isActiveWindow());
    QVERIFY(!FForm->Vault().IsModified());
    QVERIFY(FForm->Vault().MasterPassword().isEmpty());
    QCOMPARE(FForm->Entries().headerData(0, Qt::Horizontal).toString(), QStringLiteral("Account"));

    QVERIFY(FForm->TrayIcon()->Visible());
    QCOMPARE(FForm->TrayIcon()->PopupMenu(), FForm->pmTrayIcon);
    QCOMPARE(FForm->pmTrayIcon->Items()->Count(), 3);
    QCOMPARE(FForm->miChangeWindow->Caption(), QByteArray("&Close Tresorix"));
    QVERIFY(FForm->miChangeWindow->Default());
    QCOMPARE(FForm->miStayTop->Caption(), QByteArray("&Stay on Top"));
    QCOMPARE(FForm->miExit->Caption(), QByteArray("&Exit"));
    QVERIFY(!FForm->TrayIcon()->EnabledIcon()->Empty());
    QVERIFY(FForm->TrayIcon()->Tip().isEmpty());

    // The first change of the list empties the gauge while no card is ready.
    AddEntry("A", "u", "p");
    QCOMPARE(FForm->SizeBar->Max(), 2147483647);
    QCOMPARE(FForm->SizeBar->Position(), 0);
    QVERIFY(FForm->SizeBar->Hint().isEmpty());
}

void TestMainForm::add_data()
{
    QTest::addColumn<bool>("hasMaster");       // the list has a master password before
    QTest::addColumn<QByteArray>("newMaster"); // else typed twice when one is asked for; null: that prompt cancelled
    QTest::addColumn<int>("cancelAt");         // the entry's dialog cancelled, 1 to 3; 0: none
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QByteArray>("masterAfter");

    QTest::newRow("three answers") << true << QByteArray() << 0 << QStringList{"Bank/bob/s3cret"} << QByteArray("m");
    QTest::newRow("cancelled in the first") << true << QByteArray() << 1 << QStringList{} << QByteArray("m");
    QTest::newRow("cancelled in the third") << true << QByteArray() << 3 << QStringList{} << QByteArray("m");
    QTest::newRow("first entry brings a master password")
        << false << QByteArray("neu") << 0 << QStringList{"Bank/bob/s3cret"} << QByteArray("neu");
    QTest::newRow("first entry cancelled: no master password")
        << false << QByteArray("neu") << 3 << QStringList{} << QByteArray();
    QTest::newRow("master password cancelled: no entry") << false << QByteArray() << 0 << QStringList{} << QByteArray();
    QTest::newRow("empty master password refused: no entry")
        << false << QByteArray("") << 0 << QStringList{} << QByteArray();
}

// A list never takes entries under the empty master password, which stores it as it stands: its first entry asks
// for one, which comes into force with the entry.
void TestMainForm::add()
{
    QFETCH(bool, hasMaster);
    QFETCH(QByteArray, newMaster);
    QFETCH(int, cancelAt);
    QFETCH(QStringList, rows);
    QFETCH(QByteArray, masterAfter);
    if (hasMaster)
        SetMasterPassword("m");
    const qsizetype before = FDialogs->Shown.size();
    if (!hasMaster && newMaster.isNull())
        FDialogs->Cancel();
    else if (!hasMaster)
        FDialogs->TypeNewMasterPassword(newMaster);
    if (!hasMaster && newMaster.isEmpty() && !newMaster.isNull())
        FDialogs->Answer(mrOk); // the error; a cancel shows none
    const bool entryAsked = hasMaster || !newMaster.isEmpty();
    const QList<QByteArray> answers{"Bank", "bob", "s3cret"};
    for (int i = 0; entryAsked && i < 3; ++i) {
        if (i + 1 == cancelAt) {
            FDialogs->Cancel();
            break;
        }
        FDialogs->Type(answers[i]);
    }
    FForm->BAdd->click();
    QCOMPARE(Rows(FForm->Entries()), rows);
    QCOMPARE(FForm->Vault().MasterPassword().toByteArray(), masterAfter);

    QList<TScriptedDialogs::TShown> shown = FDialogs->Shown.mid(before);
    if (!hasMaster) {
        QCOMPARE(shown[0].Caption, QStringLiteral("Masterpassword"));
        QCOMPARE(shown[0].Text, TMainForm::FirstMasterPrompt);
        QCOMPARE(shown[0].Echo, TEcho::Masked);
        shown = shown.mid(newMaster.isNull() ? 1 : 2);
    }
    if (newMaster.isNull())
        QVERIFY(shown.isEmpty() || hasMaster);
    if (!hasMaster && newMaster.isEmpty() && !newMaster.isNull()) {
        QCOMPARE(shown[0].Text, TMainForm::EmptyMasterPasswordError);
        QCOMPARE(shown[0].Type, mtError);
    }
    if (entryAsked) {
        QCOMPARE(shown[0].Caption, QStringLiteral("Account"));
        QCOMPARE(shown[0].Text, QStringLiteral("Bitte geben sie den Kontonamen an!"));
    }
    if (entryAsked && cancelAt == 0) {
        QCOMPARE(shown[1].Caption, QStringLiteral("Username"));
        QCOMPARE(shown[1].Text, QStringLiteral("Bitte geben sie den Benutzernamen an!"));
        QCOMPARE(shown[2].Caption, QStringLiteral("Password"));
        QCOMPARE(shown[2].Text, QStringLiteral("Bitte geben sie ihr Passwort an!"));
        QCOMPARE(shown[2].Echo, TEcho::Masked);
    }
    if (entryAsked)
        QCOMPARE(FForm->SizeBar->Max(), 2147483647); // refreshed also after a cancel
}

void TestMainForm::editFollowsTheEntryThroughTheSort()
{
    AddEntry("a1", "x", "y");
    AddEntry("b", "u", "p");
    Select(1);
    FDialogs->Type("a");
    FDialogs->Type("u2");
    FDialogs->Type("p2");
    FForm->EditClick(FForm->BEdit);
    QCOMPARE(Rows(FForm->Entries()), QStringList({"a/u2/p2", "a1/x/y"}));
    const QList<TScriptedDialogs::TShown>& shown = FDialogs->Shown.mid(8);
    QCOMPARE(shown[0].Caption, QStringLiteral("Konto"));
    QCOMPARE(shown[0].Preset, QByteArray("b"));
    QCOMPARE(shown[1].Caption, QStringLiteral("Benutzernamen"));
    QCOMPARE(shown[1].Preset, QByteArray("u"));
    QCOMPARE(shown[2].Caption, QStringLiteral("Password"));
    QCOMPARE(shown[2].Preset, QByteArray("p")); // the real password, not what the list shows
}

void TestMainForm::editCancelledKeepsTheEntry()
{
    AddEntry("A", "u", "p");
    Select(0);
    for (int i = 0; i < 3; ++i)
        FDialogs->Cancel();
    FForm->EditClick(FForm->BEdit);
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
    QCOMPARE(FDialogs->Shown.size(), 8);
}

// The selection follows the entry through the sort, and so does the view: Delete must not act on an entry out of sight.
void TestMainForm::editedEntryStaysInSight()
{
    for (int i = 0; i < 60; ++i)
        AddEntry("m" + QByteArray::number(100 + i), "u", "p");
    FForm->ListView->scrollToBottom();
    Select(59);
    FDialogs->Type("a");
    FDialogs->Type("u");
    FDialogs->Type("p");
    FForm->EditClick(FForm->BEdit);
    QCOMPARE(FForm->ListView->selectionModel()->selectedRows().first().row(), 0);
    const QRect row = FForm->ListView->visualRect(FForm->ListView->model()->index(0, 0));
    QVERIFY(FForm->ListView->viewport()->rect().contains(row));
}

void TestMainForm::withoutSelectionNothingHappens()
{
    AddEntry("A", "u", "p");
    FForm->ListView->clearSelection();
    const qsizetype shown = FDialogs->Shown.size();
    FForm->EditClick(FForm->BEdit);
    FForm->DeleteClick(FForm->BDelete);
    FForm->BPasswordClick(FForm->BPassword);
    QTest::mouseDClick(FForm->ListView->viewport(), Qt::LeftButton, {}, QPoint(5, 200));
    QCOMPARE(FDialogs->Shown.size(), shown);
    QCOMPARE(FForm->Entries().Count(), 1);
    QVERIFY(!FForm->ClipboardTimer->Running());
}

void TestMainForm::deleteClearAndKeys()
{
    AddEntry("A", "u", "p");
    AddEntry("B", "v", "q");
    AddEntry("C", "x", "y");
    Select(0);
    QTest::keyClick(FForm->ListView, Qt::Key_Delete);
    // A second Delete (a double click on the button, the key pressed twice) finds nothing selected.
    FForm->BDelete->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList({"B/v/q", "C/x/y"}));
    FForm->miDelete->Click();
    FForm->BPassword->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList({"B/v/q", "C/x/y"}));
    QCOMPARE(ClipboardText(), QStringLiteral("before"));
    Select(1);
    FForm->BDelete->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList{"B/v/q"});
    FDialogs->Type("C");
    FDialogs->Type("w");
    FDialogs->Type("r");
    QTest::keyClick(FForm->ListView, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(Rows(FForm->Entries()), QStringList({"B/v/q", "C/w/r"}));
    FForm->miClear->Click();
    QCOMPARE(FForm->Entries().Count(), 0);
}

void TestMainForm::passwordsAreMaskedInTheList()
{
    AddEntry("Bank", "bob", "hunter2");
    const QAbstractItemModel* model = FForm->ListView->model();
    QCOMPARE(model->data(model->index(0, 1)).toString(), QStringLiteral("bob"));
    QCOMPARE(model->data(model->index(0, 2)).toString(), TListItems::PasswordMask);
}

void TestMainForm::copyThenBlankAfterTheCountdown()
{
    AddEntry("K\xe4se", "bob", "p\x80ss");
    Select(0);
    FForm->BPassword->click();
    QCOMPARE(ClipboardText(), QStringLiteral("p€ss"));
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), QByteArray("secret"));
    QVERIFY(FForm->ClipboardTimer->Running());
    QCOMPARE(FForm->ClipboardTimer->Interval(), 100);
    QVERIFY(FForm->StatusProgress->isVisibleTo(FForm.get()));
    QCOMPARE(FForm->StatusProgress->Position(), 0);

    for (int tick = 1; tick <= 100; ++tick)
        FForm->ClipboardTimer->OnTimer()(FForm->ClipboardTimer);
    QCOMPARE(FForm->StatusProgress->Position(), 100);
    QCOMPARE(ClipboardText(), QStringLiteral("p€ss"));
    FForm->ClipboardTimer->OnTimer()(FForm->ClipboardTimer); // about 10.1 s after the copy
    QCOMPARE(ClipboardText(), QStringLiteral(" "));
    QVERIFY(!FForm->StatusProgress->isVisibleTo(FForm.get()));
    QVERIFY(!FForm->ClipboardTimer->Running());

    // A copy during the countdown starts it over.
    FForm->BAccount->click();
    FForm->ClipboardTimer->OnTimer()(FForm->ClipboardTimer);
    FForm->BUsername->click();
    QCOMPARE(ClipboardText(), QStringLiteral("bob"));
    QCOMPARE(FForm->StatusProgress->Position(), 0);
}

void TestMainForm::blankGoesOnlyOverTheCopiedField_data()
{
    QTest::addColumn<QString>("meanwhile"); // what the clipboard gets from elsewhere after the copy; empty: nothing
    QTest::addColumn<bool>("closing");      // blanked by a close attempt, not at the end of the countdown
    QTest::addColumn<QString>("after");

    QTest::newRow("countdown, nothing else copied") << QString() << false << " ";
    QTest::newRow("countdown, copied in another program") << "elsewhere" << false << "elsewhere";
    QTest::newRow("countdown, taken over by a clipboard manager") << "p€ss" << false << " ";
    QTest::newRow("close, copied in another program") << "elsewhere" << true << "elsewhere";
    QTest::newRow("close, taken over by a clipboard manager") << "p€ss" << true << " ";
}

// What the user copies in another program during the countdown is not lost to the blank; the copied field, whoever
// holds it now, is blanked.
void TestMainForm::blankGoesOnlyOverTheCopiedField()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, closing);
    QFETCH(QString, after);
    AddEntry("A", "u", "p\x80ss");
    Select(0);
    FForm->BPassword->click();
    if (!meanwhile.isEmpty())
        QGuiApplication::clipboard()->setText(meanwhile);
    if (closing) {
        FDialogs->Answer(mrCancel); // to the question whether to save: the window stays
        FForm->ExitClick(FForm->BExit);
    } else {
        for (int tick = 0; tick <= 100; ++tick)
            FForm->ClipboardTimer->OnTimer()(FForm->ClipboardTimer);
    }
    QCOMPARE(ClipboardText(), after);
    QVERIFY(!FForm->ClipboardTimer->Running());

    // Once blanked or let go, the field is not blanked again over a later copy from elsewhere.
    QGuiApplication::clipboard()->setText("later");
    FDialogs->Answer(mrCancel);
    FForm->ExitClick(FForm->BExit);
    QCOMPARE(ClipboardText(), QStringLiteral("later"));
}

void TestMainForm::copyingAnEmptyFieldCopiesNothing_data()
{
    QTest::addColumn<bool>("copiedBefore"); // a password copied here before, else text from another program
    QTest::addColumn<QString>("after");
    QTest::newRow("after text from elsewhere: it stays") << false << "before";
    QTest::newRow("after a password copied here: blanked") << true << " ";
}

// An empty field puts nothing on the clipboard; a password copied before is not left there to be pasted for it.
void TestMainForm::copyingAnEmptyFieldCopiesNothing()
{
    QFETCH(bool, copiedBefore);
    QFETCH(QString, after);
    AddEntry("A", "", "");
    AddEntry("B", "u", "p");
    if (copiedBefore) {
        Select(1);
        FForm->BPassword->click();
    }
    Select(0);
    FForm->BUsername->click();
    QCOMPARE(ClipboardText(), after);
    QVERIFY(FForm->ClipboardTimer->Running());
}

void TestMainForm::copyKeyInTheListCopiesTheField_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("copied");

    QTest::newRow("Account") << 0 << "Käse";
    QTest::newRow("Username") << 1 << "bob";
    QTest::newRow("Password, not its mask") << 2 << "p€ss";
}

// The copy key in the list copies the field of the current cell as its button does: marked as a secret, and blanked
// at the end of the countdown.
void TestMainForm::copyKeyInTheListCopiesTheField()
{
    QFETCH(int, column);
    QFETCH(QString, copied);
    AddEntry("K\xe4se", "bob", "p\x80ss");
    Select(0);
    FForm->ListView->setCurrentIndex(FForm->ListView->model()->index(0, column));
    QTest::keyClick(FForm->ListView, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(ClipboardText(), copied);
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), QByteArray("secret"));
    for (int tick = 0; tick <= 100; ++tick)
        FForm->ClipboardTimer->OnTimer()(FForm->ClipboardTimer);
    QCOMPARE(ClipboardText(), QStringLiteral(" "));
}

// "Generate Pwd" copies a new password as "Copy Password" copies a stored one, with or without a selection, and
// says so in the status line; the list stays as it is.
void TestMainForm::generatePwdCopiesANewPassword()
{
    AddEntry("A", "u", "p");
    FForm->ListView->clearSelection();
    FForm->BGenPwd->click();
    const QString first = ClipboardText();
    QCOMPARE(first.size(), 20);
    for (QChar c : first)
        QVERIFY(PasswordGenerator::Alphabet().contains(c.toLatin1()));
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), QByteArray("secret"));
    QVERIFY(FForm->ClipboardTimer->Running());
    QVERIFY(FForm->StatusProgress->isVisibleTo(FForm.get()));
    QCOMPARE(FForm->TStatus->Caption(), QByteArray("New password copied"));
    QVERIFY(FForm->TStatus->DisappearTimer()->Running());
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});

    for (int tick = 0; tick < 50; ++tick)
        FForm->ClipboardTimer->OnTimer()(FForm->ClipboardTimer);
    FForm->BGenPwd->click(); // a new one, and the countdown starts over
    QVERIFY(ClipboardText() != first);
    QCOMPARE(FForm->StatusProgress->Position(), 0);
    QCOMPARE(FDialogs->Shown.size(), 5); // only the five of AddEntry: the master password twice and the entry
}

void TestMainForm::masterPassword_data()
{
    QTest::addColumn<QList<QByteArray>>("answers"); // "<cancel>" cancels that dialog
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("password");

    QTest::newRow("first change from empty")
        << QList<QByteArray>{"", "neu", "neu"} << "Masterpassword erfolgreich geändert" << QByteArray("neu");
    QTest::newRow("wrong old password") << QList<QByteArray>{"x"} << PasswordError << QByteArray();
    QTest::newRow("confirmation differs in case")
        << QList<QByteArray>{"", "Neu", "neu"} << PasswordError << QByteArray();
    QTest::newRow("cancel at the old one") << QList<QByteArray>{"<cancel>"} << QString() << QByteArray();
    QTest::newRow("cancel at the new one") << QList<QByteArray>{"", "<cancel>"} << PasswordError << QByteArray();
    QTest::newRow("cancel at the confirmation")
        << QList<QByteArray>{"", "neu", "<cancel>"} << PasswordError << QByteArray();
    QTest::newRow("new one empty") << QList<QByteArray>{"", "", ""} << TMainForm::EmptyMasterPasswordError
                                   << QByteArray();
}

void TestMainForm::masterPassword()
{
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QString, message);
    QFETCH(QByteArray, password);
    for (const QByteArray& answer : answers) {
        if (answer == "<cancel>")
            FDialogs->Cancel();
        else
            FDialogs->Type(answer);
    }
    if (!message.isEmpty())
        FDialogs->Answer(mrOk);
    FForm->BMasterpwd->click();

    const QStringList prompts{"Bitte geben sie ihr altes Masterpassword an!",
                              "Bitte geben sie ihr neues Masterpassword an!",
                              "Bitte bestätigen sie das neue Masterpassword!"};
    for (qsizetype i = 0; i < answers.size(); ++i) {
        QCOMPARE(FDialogs->Shown[i].Caption, QStringLiteral("Masterpassword"));
        QCOMPARE(FDialogs->Shown[i].Text, prompts[i]);
        QCOMPARE(FDialogs->Shown[i].Echo, TEcho::Masked);
    }
    QCOMPARE(FDialogs->Shown.size(), answers.size() + (message.isEmpty() ? 0 : 1));
    if (!message.isEmpty()) {
        QCOMPARE(FDialogs->Shown.last().Text, message);
        QCOMPARE(FDialogs->Shown.last().Type, message.startsWith("Masterpassword") ? mtInformation : mtError);
    }
    QCOMPARE(FForm->Vault().MasterPassword().toByteArray(), password);
    QCOMPARE(FForm->Vault().IsModified(), !password.isEmpty());
}

void TestMainForm::keyFileRoundTrip()
{
    AddEntry("Mail", "anna", "x7\r\n\x1a!");
    AddEntry("Bank", "bob", "");
    SetMasterPassword("pw");
    QVERIFY(QDir().mkdir("keys"));
    FDialogs->Choose("keys/vault");
    FForm->BFileSave->click();
    QCOMPARE(FDialogs->Shown.last().Caption, QStringLiteral("Save"));
    QCOMPARE(FDialogs->Shown.last().Text, QStringLiteral("Keyfile|*.key|Protected keyfile|*.tkey"));
    QCOMPARE(FDialogs->Shown.last().FilterIndex, 1); // a new vault's default: the compatible format
    QCOMPARE(FDialogs->Shown.last().Preset, QByteArray("key"));
    const QString keyFile = FDir->filePath("keys/vault.key");
    QVERIFY(QFile::exists(keyFile));
    struct stat status {};
    ::stat(QFile::encodeName(keyFile).constData(), &status);
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
    QCOMPARE(KeyFile::Read(keyFile), FForm->Vault().BuildVaultImage());
    QCOMPARE(QDir::currentPath(), QDir(FDir->filePath("keys")).canonicalPath());
    QVERIFY(!FForm->Vault().IsModified());

    FForm->ClearClick(FForm.get());
    QVERIFY(FForm->Vault().IsModified());
    LetChangesGo();
    FDialogs->Choose(keyFile);
    FForm->BFileLoad->click();
    QCOMPARE(FDialogs->Shown.last().Caption, QStringLiteral("Open"));
    QCOMPARE(FDialogs->Shown.last().Text, QStringLiteral("Keyfile|*.key;*.tkey"));
    QCOMPARE(Rows(FForm->Entries()), QStringList({"Bank/bob/", "Mail/anna/x7[d][a][1a]!"}));
    QVERIFY(!FForm->Vault().IsModified());

    // Saved again to the same name, after a change: replaced without a question.
    AddEntry("Shop", "", "");
    const qsizetype shown = FDialogs->Shown.size();
    FDialogs->Choose(keyFile);
    FForm->BFileSave->click();
    QCOMPARE(FDialogs->Shown.size(), shown + 1); // the save dialog and nothing else
    QCOMPARE(KeyFile::Read(keyFile), FForm->Vault().BuildVaultImage());
    QCOMPARE(QDir(FDir->filePath("keys")).entryList(QDir::Files | QDir::Hidden), QStringList{"vault.key"});
    QVERIFY(!FForm->Vault().IsModified());
}

// Two windows on one key file: the list of the one that saves last must not replace what the other saved meanwhile
// unasked. The question comes for the file this window last loaded or saved, once its content has changed since,
// however it was changed; a file that holds the same bytes again asks nothing.
void TestMainForm::keyFileChangedSinceItWasSeen_data()
{
    QTest::addColumn<bool>("loaded"); // seen as loaded, else as saved
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("answer"); // mrNone: no question
    QTest::newRow("saved, then replaced: kept") << false << "replaced" << int(mrNo);
    QTest::newRow("saved, then replaced: overwritten") << false << "replaced" << int(mrYes);
    QTest::newRow("loaded, then replaced: kept") << true << "replaced" << int(mrNo);
    QTest::newRow("loaded, then written where it lies, its time put back: kept") << true << "in place" << int(mrNo);
    QTest::newRow("saved, then the same bytes put back: no question") << false << "same bytes" << int(mrNone);
    QTest::newRow("saved, then a pipe put in its place: kept") << false << "pipe" << int(mrNo);
}

void TestMainForm::keyFileChangedSinceItWasSeen()
{
    QFETCH(bool, loaded);
    QFETCH(QString, change);
    QFETCH(int, answer);
    SetMasterPassword("pw");
    AddEntry("Mail", "anna", "a");
    const QString keyFile = FDir->filePath("vault.key");
    if (loaded) {
        KeyFile::Write(keyFile, FForm->Vault().BuildVaultImage());
        LetChangesGo();
        FDialogs->Choose(keyFile);
        FForm->BFileLoad->click();
    } else {
        FDialogs->Choose(keyFile);
        FForm->BFileSave->click();
    }
    QVERIFY(!FForm->Vault().IsModified());
    const QByteArray before = KeyFile::Read(keyFile);
    QByteArray others = "the list another window saved";
    if (change == "replaced") {
        KeyFile::Write(keyFile, others);
    } else if (change == "same bytes") {
        others = before;
        KeyFile::Write(keyFile, others);
    } else if (change == "pipe") { // what cannot be read counts as changed
        QVERIFY(QFile::remove(keyFile));
        QCOMPARE(::mkfifo(QFile::encodeName(keyFile).constData(), 0600), 0);
    } else {
        others = QByteArray(before.size(), 'x');
        const QByteArray name = QFile::encodeName(keyFile);
        struct stat status {};
        QCOMPARE(::stat(name.constData(), &status), 0);
        const int fd = ::open(name.constData(), O_WRONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, others.constData(), static_cast<std::size_t>(others.size())), ssize_t(others.size()));
        ::close(fd);
        const timespec times[2] = {status.st_atim, status.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    }

    AddEntry("Shop", "", "");
    const qsizetype shown = FDialogs->Shown.size();
    FDialogs->Choose(keyFile);
    if (answer != mrNone)
        FDialogs->Answer(TModalResult(answer));
    FForm->BFileSave->click();
    const bool written = answer == mrNone || answer == mrYes;
    if (answer != mrNone) {
        QCOMPARE(FDialogs->Shown.size(), shown + 2); // the save dialog and the question
        QCOMPARE(FDialogs->Shown.last().Text, TMainForm::ChangedSinceSeenQuestion.arg(keyFile));
        QCOMPARE(FDialogs->Shown.last().Type, mtWarning);
        QCOMPARE(FDialogs->Shown.last().DefaultButton, TMsgDlgButtons(mbNo));
    } else {
        QCOMPARE(FDialogs->Shown.size(), shown + 1); // the save dialog and nothing else
    }
    if (change == "pipe")
        QVERIFY(!QFileInfo(keyFile).isFile());
    else
        QCOMPARE(KeyFile::Read(keyFile), written ? FForm->Vault().BuildVaultImage() : others);
    QCOMPARE(FForm->Vault().IsModified(), !written); // and closing asks again

    // Once overwritten, the file is as this window left it: the next save asks nothing.
    if (written) {
        AddEntry("Bank", "", "");
        const qsizetype shownThen = FDialogs->Shown.size();
        FDialogs->Choose(keyFile);
        FForm->BFileSave->click();
        QCOMPARE(FDialogs->Shown.size(), shownThen + 1);
        QCOMPARE(KeyFile::Read(keyFile), FForm->Vault().BuildVaultImage());
    }
}

void TestMainForm::savingOverAFileNotSeenHereAsks_data()
{
    QTest::addColumn<QString>("before"); // what this window did with key files before
    QTest::addColumn<int>("answer");
    QTest::newRow("a list typed here: kept") << "nothing" << int(mrNo);
    QTest::newRow("a list typed here: replaced") << "nothing" << int(mrYes);
    QTest::newRow("another file loaded here: kept") << "loaded another" << int(mrNo);
    // The box closed with no button clicked: only Yes replaces the file.
    QTest::newRow("a list typed here, the question closed unanswered: kept") << "nothing" << int(mrCancel);
}

// A key file that this window neither loaded nor saved holds a list of its own, which a save under its name would
// lose: the save asks first, No by default. The file the list came from or went to is saved over unasked.
void TestMainForm::savingOverAFileNotSeenHereAsks()
{
    QFETCH(QString, before);
    QFETCH(int, answer);
    const QByteArray theirs = "a list saved elsewhere";
    KeyFile::Write("theirs.key", theirs);
    AddEntry("Mail", "anna", "a");
    if (before == "loaded another") {
        KeyFile::Write("mine.key", FForm->Vault().BuildVaultImage());
        LetChangesGo();
        FDialogs->Choose("mine.key");
        FForm->BFileLoad->click();
        AddEntry("Shop", "", "");
    }
    const qsizetype shown = FDialogs->Shown.size();
    FDialogs->Choose(FDir->filePath("theirs.key"));
    FDialogs->Answer(TModalResult(answer));
    FForm->BFileSave->click();
    QCOMPARE(FDialogs->Shown.size(), shown + 2);
    QCOMPARE(FDialogs->Shown.last().Text, TMainForm::OtherFileQuestion.arg(FDir->filePath("theirs.key")));
    QCOMPARE(FDialogs->Shown.last().Type, mtWarning);
    QCOMPARE(FDialogs->Shown.last().DefaultButton, TMsgDlgButtons(mbNo));
    const bool replaced = answer == mrYes;
    QCOMPARE(KeyFile::Read("theirs.key"), replaced ? FForm->Vault().BuildVaultImage() : theirs);
    QCOMPARE(FForm->Vault().IsModified(), !replaced);

    // Replaced, it is this window's file from then on.
    if (replaced) {
        AddEntry("Bank", "", "");
        const qsizetype shownThen = FDialogs->Shown.size();
        FDialogs->Choose(FDir->filePath("theirs.key"));
        FForm->BFileSave->click();
        QCOMPARE(FDialogs->Shown.size(), shownThen + 1);
        QCOMPARE(KeyFile::Read("theirs.key"), FForm->Vault().BuildVaultImage());
    }
}

void TestMainForm::loadAsksToSaveUnsavedChanges_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("saveDialogCancelled");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("saved");
    const QStringList mine{"Mine/m/m"}, theirs{"Theirs/t/t"};
    QTest::newRow("No: let go, then loaded") << int(mrNo) << false << theirs << false;
    QTest::newRow("Cancel: kept, nothing loaded") << int(mrCancel) << false << mine << false;
    QTest::newRow("Yes: saved, then loaded") << int(mrYes) << false << theirs << true;
    QTest::newRow("Yes, the save dialog cancelled: kept, nothing loaded") << int(mrYes) << true << mine << false;
}

// A load replaces the list: an entry added and not saved is saved first, or let go on purpose, as on closing.
void TestMainForm::loadAsksToSaveUnsavedChanges()
{
    QFETCH(int, answer);
    QFETCH(bool, saveDialogCancelled);
    QFETCH(QStringList, rows);
    QFETCH(bool, saved);
    AddEntry("Theirs", "t", "t");
    KeyFile::Write("theirs.key", FForm->Vault().BuildVaultImage());
    FForm->ClearClick(FForm.get());
    AddEntry("Mine", "m", "m");
    const QByteArray mine = FForm->Vault().BuildVaultImage();

    const qsizetype shown = FDialogs->Shown.size();
    FDialogs->Answer(TModalResult(answer));
    if (answer == mrYes && saveDialogCancelled)
        FDialogs->Cancel();
    else if (answer == mrYes)
        FDialogs->Choose(FDir->filePath("mine.key"));
    if (answer == mrNo || saved)
        FDialogs->Choose(FDir->filePath("theirs.key"));
    FForm->BFileLoad->click();
    QCOMPARE(FDialogs->Shown.at(shown).Text, QStringLiteral("Sollen Änderungen gespeichert werden?"));
    QCOMPARE(FDialogs->Shown.at(shown).Buttons, TMsgDlgButtons(mbYes | mbNo | mbCancel));
    QCOMPARE(Rows(FForm->Entries()), rows);
    QCOMPARE(QFile::exists("mine.key"), saved);
    if (saved)
        QCOMPARE(KeyFile::Read("mine.key"), mine);
    QCOMPARE(FForm->Vault().IsModified(), rows.first() == "Mine/m/m");
}

// Loaded from a.key, saved as a copy to b.key: a.key still holds what this window loaded there.
void TestMainForm::savingBackToTheLoadedFileAfterASaveAsAsksNothing()
{
    AddEntry("Mail", "anna", "a");
    KeyFile::Write("a.key", FForm->Vault().BuildVaultImage());
    LetChangesGo();
    FDialogs->Choose(FDir->filePath("a.key"));
    FForm->BFileLoad->click();
    FDialogs->Choose(FDir->filePath("b.key"));
    FForm->BFileSave->click();
    AddEntry("Shop", "", "");
    const qsizetype shown = FDialogs->Shown.size();
    FDialogs->Choose(FDir->filePath("a.key"));
    FForm->BFileSave->click();
    QCOMPARE(FDialogs->Shown.size(), shown + 1); // the save dialog and nothing else
    QCOMPARE(KeyFile::Read("a.key"), FForm->Vault().BuildVaultImage());
}

// The user unlocks the list an earlier run left in the key file's folder instead of the key file: the key file then
// holds another list, which a save there would lose unasked.
void TestMainForm::afterAnEarlierRunsListTheKeyFileIsAnotherList()
{
    AddEntry("Key", "k", "k");
    const QString keyFile = FDir->filePath("vault.key");
    FDialogs->Choose(keyFile);
    FForm->BFileSave->click();
    const QByteArray keys = KeyFile::Read(keyFile);
    FForm->ClearClick(FForm.get());
    AddEntry("Earlier", "e", "e");
    KeyFile::Write(TLockFile::FileName, FForm->Vault().BuildVaultImage()); // as a run that ended locked left it

    LetChangesGo();
    FDialogs->Choose(keyFile);
    FDialogs->Answer(mrYes); // unlock the earlier run's list instead
    FDialogs->Type(TScriptedDialogs::FirstMasterPassword);
    FForm->BFileLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList{"Earlier/e/e"});
    FDialogs->Choose(keyFile);
    FDialogs->Answer(mrNo);
    FForm->BFileSave->click();
    QCOMPARE(FDialogs->Shown.last().Text, TMainForm::OtherFileQuestion.arg(keyFile));
    QCOMPARE(KeyFile::Read(keyFile), keys);
}

// The earlier run's list, unlocked instead of the key file, does not verify and is used all the same: its lock file
// may hold the only whole copy of it, so it stays in the folder as it was.
void TestMainForm::earlierRunsListThatDoesNotVerifyKeepsItsLockFile()
{
    AddEntry("Key", "k", "k");
    const QString keyFile = FDir->filePath("vault.key");
    FDialogs->Choose(keyFile);
    FForm->BFileSave->click();
    FForm->ClearClick(FForm.get());
    AddEntry("Earlier", "e", "e");
    const QByteArray earlier = FForm->Vault().BuildVaultImage();
    KeyFile::Write(TLockFile::FileName, earlier); // as a run that ended locked left it

    LetChangesGo();
    FDialogs->Choose(keyFile);
    FDialogs->Answer(mrYes); // unlock the earlier run's list instead
    FDialogs->Type("not its master password");
    FDialogs->Answer(mrNo);  // no other password
    FDialogs->Answer(mrYes); // use it anyway
    FForm->BFileLoad->click();
    QCOMPARE(FDialogs->Texts().mid(FDialogs->Texts().size() - 2),
             QStringList({TMainForm::NotVerifiedQuestion, TMainForm::UseAnywayQuestion}));
    QVERIFY(QFileInfo::exists(TLockFile::FileName));
    QCOMPARE(KeyFile::Read(TLockFile::FileName), earlier);
}

void TestMainForm::keyFileThatDoesNotVerify()
{
    SetMasterPassword("right");
    AddEntry("A", "u", "p");
    KeyFile::Write("vault.key", FForm->Vault().BuildVaultImage());
    KeyFile::Write("empty.key", QByteArray());
    FForm->ClearClick(FForm.get());
    AddEntry("Old", "o", "o");
    SetMasterPassword("wrong");

    LetChangesGo();
    FDialogs->Choose("vault.key");
    FDialogs->Answer(mrNo);
    FDialogs->Answer(mrNo);
    FForm->BFileLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList{"Old/o/o"});
    QVERIFY(FForm->Vault().IsModified()); // nothing was loaded: the list is as unsaved as before, and exit asks

    // A second box closed without an answer counts as No.
    LetChangesGo();
    FDialogs->Choose("empty.key");
    FDialogs->Answer(mrNo);
    FDialogs->Answer(mrCancel);
    FForm->BFileLoad->click();
    QCOMPARE(FDialogs->Texts().mid(FDialogs->Texts().size() - 2),
             QStringList({TMainForm::NotVerifiedQuestion, TMainForm::UseAnywayQuestion}));
    QCOMPARE(FDialogs->Shown.last().Type, mtWarning);
    QCOMPARE(FDialogs->Shown.last().Buttons, TMsgDlgButtons(mbYes | mbNo));
    QCOMPARE(Rows(FForm->Entries()), QStringList{"Old/o/o"});

    // Yes to the first question: the password to try, twice; no "old" one is asked for.
    LetChangesGo();
    FDialogs->Choose("vault.key");
    FDialogs->Answer(mrYes);
    FDialogs->Type("right");
    FDialogs->Type("right");
    FForm->BFileLoad->click();
    QCOMPARE(FDialogs->Shown.at(FDialogs->Shown.size() - 2).Text, TMainForm::RetryPrompt);
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
}

void TestMainForm::passwordTriedInVainIsNotKept_data()
{
    QTest::addColumn<bool>("sealed");
    QTest::newRow("compatible key file") << false;
    QTest::newRow("protected key file") << true;
}

// A password tried on a key file that still does not open belongs to that file: the list stays under the master
// password it had, so that the next lock and save do not put it under a password the user saw fail.
void TestMainForm::passwordTriedInVainIsNotKept()
{
    QFETCH(bool, sealed);
    SetMasterPassword("theirs");
    AddEntry("A", "u", "p");
    KeyFile::Write("vault.key", sealed ? CheapProtected() : FForm->Vault().BuildVaultImage());
    FForm->ClearClick(FForm.get());
    SetMasterPassword("mine");
    AddEntry("Old", "o", "o");

    LetChangesGo();
    FDialogs->Choose("vault.key");
    FDialogs->Answer(mrYes);
    FDialogs->Type("guess");
    FDialogs->Type("guess");
    FDialogs->Answer(mrNo);
    if (!sealed)
        FDialogs->Answer(mrNo); // and no use of the unverified data
    FForm->BFileLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList{"Old/o/o"});
    QCOMPARE(FForm->Vault().MasterPassword().toByteArray(), QByteArray("mine"));
    QVERIFY(FForm->Vault().IsModified());

    // What a save writes now opens under that password.
    FDialogs->Choose("saved.key");
    FForm->BFileSave->click();
    FForm->ClearClick(FForm.get());
    LetChangesGo();
    FDialogs->Choose("saved.key");
    FForm->BFileLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList{"Old/o/o"});
}

void TestMainForm::keyFileErrorsReachTheErrorBox()
{
    LetChangesGo();
    FDialogs->Choose("missing.key");
    FDialogs->Answer(mrOk);
    FForm->BFileLoad->click();
    QCOMPARE(FDialogs->Shown.last().Text, QStringLiteral("Datei nicht gefunden"));
    QCOMPARE(FDialogs->Shown.last().Type, mtError);

    FDialogs->Choose(FDir->filePath("no/such/folder/vault.key"));
    FDialogs->Answer(mrOk);
    FForm->BFileSave->click();
    QCOMPARE(FDialogs->Shown.last().Text, QStringLiteral("Pfad nicht gefunden"));
}

// Saved as the protected type, loaded back without a question, and saved again in the same format: the dialog offers
// it first, and a name without extension gets the protected one.
void TestMainForm::protectedKeyFileRoundTrip()
{
    AddEntry("Mail", "anna", "x7\r\n\x1a!");
    AddEntry("Bank", "bob", "");
    SetMasterPassword("pw");
    FDialogs->Choose("vault", 2);
    FForm->BFileSave->click();
    QCOMPARE(FDialogs->Shown.last().FilterIndex, 1);
    const QByteArray sealed = KeyFile::Read("vault.tkey");
    QVERIFY(SealedImage::IsSealed(sealed));
    QCOMPARE(SealedImage::ReadHeader(sealed).value().Cost.MemoryKiB, SealedImage::DefaultCost.MemoryKiB);
    QVERIFY(!QFile::exists("vault.key"));
    QVERIFY(!FForm->Vault().IsModified());

    FForm->ClearClick(FForm.get());
    const qsizetype shown = FDialogs->Shown.size();
    LetChangesGo();
    FDialogs->Choose("vault.tkey");
    FForm->BFileLoad->click();
    QCOMPARE(FDialogs->Shown.size(), shown + 2); // the cleared list let go, the Open dialog, nothing else
    QCOMPARE(Rows(FForm->Entries()), QStringList({"Bank/bob/", "Mail/anna/x7[d][a][1a]!"}));
    QVERIFY(!FForm->Vault().IsModified());

    FDialogs->Choose("again");
    FForm->BFileSave->click();
    QCOMPARE(FDialogs->Shown.last().FilterIndex, 2);
    QVERIFY(SealedImage::IsSealed(KeyFile::Read("again.tkey")));
}

void TestMainForm::protectedKeyFileThatDoesNotOpen_data()
{
    QTest::addColumn<int>("at");    // the byte changed, its bits flipped; -1: none, the wrong master password
    QTest::addColumn<int>("value"); // what it becomes; -1: its bits flipped
    QTest::addColumn<bool>("refused");

    QTest::newRow("wrong master password") << -1 << -1 << false;
    QTest::newRow("a byte of the magic") << 0 << -1 << false;
    QTest::newRow("a byte of the nonce") << 40 << -1 << false;
    QTest::newRow("a byte of the body") << 60 << -1 << false;
    QTest::newRow("an unknown version") << 8 << 7 << true;
    QTest::newRow("a cost beyond the limits") << 16 << 0x7f << true;
}

// Neither a wrong master password nor a changed byte ever leads to the question whether to use unverified data: the
// file does not open, the user may try another password, and the list stays as it was.
void TestMainForm::protectedKeyFileThatDoesNotOpen()
{
    QFETCH(int, at);
    QFETCH(int, value);
    QFETCH(bool, refused);
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    QByteArray content = CheapProtected();
    if (at >= 0)
        content[at] = static_cast<char>(value < 0 ? content[at] ^ 0xff : value);
    KeyFile::Write("vault.tkey", content);
    FForm->ClearClick(FForm.get());
    AddEntry("Old", "o", "o");
    if (at < 0)
        SetMasterPassword("wrong");

    LetChangesGo();
    FDialogs->Choose("vault.tkey");
    FDialogs->Answer(refused ? mrOk : mrNo);
    FForm->BFileLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList{"Old/o/o"});
    const TScriptedDialogs::TShown& answer = FDialogs->Shown.last();
    if (refused) {
        QVERIFY2(answer.Text.contains(NotOpenedAnswer), qPrintable(answer.Text));
        QCOMPARE(answer.Type, mtError);
    } else {
        QCOMPARE(answer.Text, TMainForm::NotOpenedQuestion);
        QCOMPARE(answer.Type, mtWarning);
        QCOMPARE(answer.Buttons, TMsgDlgButtons(mbYes | mbNo));
    }
    QVERIFY(!FDialogs->Texts().contains(TMainForm::NotVerifiedQuestion));
    QVERIFY(!FDialogs->Texts().contains(TMainForm::UseAnywayQuestion));
    QVERIFY(FForm->Vault().IsModified()); // still the unsaved list
    if (at >= 0)
        return;

    // Yes: the right password, twice, as at the compatible format's retry.
    LetChangesGo();
    FDialogs->Choose("vault.tkey");
    FDialogs->Answer(mrYes);
    FDialogs->Type("pw");
    FDialogs->Type("pw");
    FForm->BFileLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
    QCOMPARE(FForm->Vault().MasterPassword().toByteArray(), QByteArray("pw"));
}

// The Save dialog shows first the format of the key file the list came from; a load that failed changes nothing.
void TestMainForm::saveDialogOffersTheFormatTheListCameIn()
{
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    KeyFile::Write("protected.tkey", CheapProtected());
    KeyFile::Write("compatible.key", FForm->Vault().BuildVaultImage());
    const auto offered = [this] {
        FDialogs->Cancel();
        FForm->BFileSave->click();
        return FDialogs->Shown.last().FilterIndex;
    };
    const auto load = [this](const QString& name, QList<TModalResult> answers = {}) {
        LetChangesGo();
        FDialogs->Choose(name);
        for (TModalResult answer : answers)
            FDialogs->Answer(answer);
        FForm->BFileLoad->click();
    };

    load("protected.tkey");
    QCOMPARE(offered(), 2);
    load("compatible.key");
    QCOMPARE(offered(), 1);
    load("protected.tkey");
    SetMasterPassword("wrong");
    load("compatible.key", {mrNo, mrNo}); // does not verify under "wrong"; nothing loads
    QCOMPARE(FDialogs->Texts().last(), TMainForm::UseAnywayQuestion);
    QCOMPARE(offered(), 2);
}

void TestMainForm::probeLoadsWithoutChecking()
{
    AddEntry("A", "u", "p");
    KeyFile::Write("vault.key", FForm->Vault().BuildVaultImage());
    FForm->ECardStatus->setText("PROBE");
    LetChangesGo();
    FDialogs->Choose("vault.key");
    FForm->BFileLoad->click();
    QCOMPARE(FForm->Entries().Count(), 0);
}

void TestMainForm::lockAndUnlock()
{
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    FForm->TrayIcon()->OnDblClick(FForm->TrayIcon());
    QVERIFY(FForm->Locked());
    QVERIFY(!FForm->isVisible());
    QVERIFY(QFile::exists(TLockFile::FileName));
    QVERIFY(!SealedImage::IsSealed(KeyFile::Read(TLockFile::FileName)));
    QCOMPARE(FForm->miChangeWindow->Caption(), QByteArray("&Open Tresorix"));
    QCOMPARE(FForm->Entries().Count(), 0);
    QVERIFY(FForm->Vault().MasterPassword().isEmpty());

    FDialogs->Type("pw");
    FForm->miChangeWindow->Click();
    QCOMPARE(FDialogs->Shown.last().Text, QStringLiteral("Bitte geben sie ihr Masterpassword an!"));
    QCOMPARE(FDialogs->Shown.last().Echo, TEcho::Masked);
    QVERIFY(!FForm->Locked());
    QVERIFY(FForm->isVisible());
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
    QVERIFY(!QFile::exists(TLockFile::FileName));
    QCOMPARE(FForm->miChangeWindow->Caption(), QByteArray("&Close Tresorix"));
    QVERIFY(FForm->Vault().IsModified()); // no snapshot: the password change before the lock is still unsaved
}

// A shortcut's animated click lands about 100 ms after the key, when a minimise may already have locked the window:
// nothing of the window acts on the emptied list or asks for anything until it is unlocked.
void TestMainForm::lockedWindowIgnoresItsControls()
{
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    Select(0);
    FForm->TrayIcon()->OnDblClick(FForm->TrayIcon());
    QVERIFY(FForm->Locked());
    FDialogs->Shown.clear();
    const QDir folder;
    const QStringList files = folder.entryList(QDir::Files);

    for (QPushButton* button :
         {FForm->BAccount, FForm->BUsername, FForm->BPassword, FForm->BMasterpwd, FForm->BDelete, FForm->BEdit,
          FForm->BAdd, FForm->BGenPwd, FForm->BFileLoad, FForm->BFileSave, FForm->BCardLoad, FForm->BCardSave})
        button->click();
    for (TMenuItem* item : {FForm->miAdd, FForm->miEdit, FForm->miDelete, FForm->miClear})
        item->Click();
    QTest::keyClick(FForm->ListView, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::keyClick(FForm->ListView, Qt::Key_Delete);
    QCoreApplication::processEvents();

    QCOMPARE(FDialogs->Shown.size(), 0);
    QVERIFY(FForm->Locked());
    QCOMPARE(FForm->Entries().Count(), 0);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QCOMPARE(folder.entryList(QDir::Files), files);

    FDialogs->Type("pw");
    FForm->miChangeWindow->Click();
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
}

// A list that came from a protected key file locks into a protected lock file; a wrong password at the unlock asks
// nothing about unverified data and leaves the lock file as it was.
void TestMainForm::protectedLockAndUnlock()
{
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    KeyFile::Write("vault.tkey", CheapProtected());
    LetChangesGo();
    FDialogs->Choose("vault.tkey");
    FForm->BFileLoad->click();
    FForm->ChangeWindowClick(FForm.get());
    QVERIFY(FForm->Locked());
    const QByteArray lockFile = KeyFile::Read(TLockFile::FileName);
    QVERIFY(SealedImage::IsSealed(lockFile));

    FDialogs->Type("wrong");
    FDialogs->Answer(mrNo);
    FForm->ChangeWindowClick(FForm.get());
    QVERIFY(FForm->Locked());
    QCOMPARE(FDialogs->Texts().last(), TMainForm::NotOpenedQuestion);
    QVERIFY(!FDialogs->Texts().contains(TMainForm::UseAnywayQuestion));
    QCOMPARE(KeyFile::Read(TLockFile::FileName), lockFile);

    FDialogs->Type("pw");
    FForm->ChangeWindowClick(FForm.get());
    QVERIFY(!FForm->Locked());
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
    QVERIFY(!QFile::exists(TLockFile::FileName));
    QVERIFY(!FForm->Vault().IsModified());
}

void TestMainForm::unlockCancelledStaysLocked()
{
    AddEntry("A", "u", "p");
    FForm->ChangeWindowClick(FForm.get());
    FDialogs->Cancel();
    FDialogs->Answer(mrOk);
    FForm->ChangeWindowClick(FForm.get());
    QCOMPARE(FDialogs->Shown.last().Text, PasswordError);
    QVERIFY(FForm->Locked());
    QVERIFY(QFile::exists(TLockFile::FileName));
}

void TestMainForm::unlockThatLoadsNothingKeepsTheLockFile()
{
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    FForm->ChangeWindowClick(FForm.get());
    const QByteArray lockFile = KeyFile::Read(TLockFile::FileName);

    FDialogs->Type("wrong");
    FDialogs->Answer(mrNo);
    FDialogs->Answer(mrNo);
    FForm->ChangeWindowClick(FForm.get());
    QVERIFY(FForm->Locked());
    QVERIFY(!FForm->isVisible());
    QCOMPARE(KeyFile::Read(TLockFile::FileName), lockFile);
    QCOMPARE(FForm->miChangeWindow->Caption(), QByteArray("&Open Tresorix"));
    QVERIFY(FForm->Vault().MasterPassword().isEmpty());

    FDialogs->Type("pw");
    FForm->ChangeWindowClick(FForm.get());
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
}

// An unlock whose lock file cannot be read says why and stays locked, the password it was given not kept.
void TestMainForm::unlockOfALockFileThatCannotBeRead()
{
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    FForm->ChangeWindowClick(FForm.get());
    const QByteArray lockFile = KeyFile::Read(TLockFile::FileName);
    QVERIFY(QFile::remove(TLockFile::FileName));
    QVERIFY(QDir().mkdir(TLockFile::FileName));

    FDialogs->Type("pw");
    FDialogs->Answer(mrOk); // the error box
    FForm->miChangeWindow->Click();
    QVERIFY2(FDialogs->Shown.last().Text.contains(TLockFile::FileName), qPrintable(FDialogs->Shown.last().Text));
    QCOMPARE(FDialogs->Shown.last().Type, mtError);
    QVERIFY(FForm->Locked());
    QVERIFY(FForm->Vault().MasterPassword().isEmpty());

    QVERIFY(QDir().rmdir(TLockFile::FileName));
    KeyFile::Write(TLockFile::FileName, lockFile);
    FDialogs->Type("pw");
    FForm->ChangeWindowClick(FForm.get());
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
}

void TestMainForm::lockFileThatCannotBeWrittenKeepsTheList_data()
{
    QTest::addColumn<bool>("diskFull");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("earlierRunsFile");
    QTest::newRow("a folder in its place") << false << "Zugriff verweigert" << false;
    // A lock file is small: far below any write buffer, where a failure shows only when the file is closed.
    QTest::newRow("a full disk") << true << "Disk voll" << false;
    // Another Tresorix running in this folder holds its own lock file there.
    QTest::newRow("another Tresorix's lock file") << false << "gehört einem anderen laufenden Tresorix" << false;
    // A run that ended while locked left its list there: moved aside for the new lock file, it must come back.
    QTest::newRow("a full disk, an earlier run's lock file") << true << "Disk voll" << true;
}

void TestMainForm::lockFileThatCannotBeWrittenKeepsTheList()
{
    QFETCH(bool, diskFull);
    QFETCH(QString, message);
    QFETCH(bool, earlierRunsFile);
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    if (earlierRunsFile)
        KeyFile::Write(TLockFile::FileName, "an earlier run's list");
    std::optional<TFileSizeLimit> limit;
    TLockFile other;
    if (diskFull) {
        limit.emplace(10);
    } else if (message.startsWith("gehört")) {
        KeyFile::Write(TLockFile::FileName, "another run's list");
        QVERIFY(other.TakeOver(TLockFile::FileName));
    } else {
        QVERIFY(QDir().mkdir(TLockFile::FileName)); // a folder where the lock file should go
    }
    FDialogs->Answer(mrOk);
    FForm->miChangeWindow->Click();
    limit.reset();
    QCOMPARE(FDialogs->Shown.last().Type, mtError);
    QVERIFY2(FDialogs->Shown.last().Text.startsWith("Sperren nicht möglich: "),
             qPrintable(FDialogs->Shown.last().Text));
    QVERIFY(FDialogs->Shown.last().Text.contains(message));
    QVERIFY(FDialogs->Shown.last().Text.contains(TLockFile::InCurrentFolder()));
    if (other.Held() || earlierRunsFile) { // left where it was, as it was, and nothing beside it
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{TLockFile::FileName});
        QCOMPARE(KeyFile::Read(TLockFile::FileName),
                 QByteArray(earlierRunsFile ? "an earlier run's list" : "another run's list"));
    } else {
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList()); // nothing half written
    }
    QVERIFY(!FForm->Locked());
    QVERIFY(FForm->isVisible());
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
    QCOMPARE(FForm->Vault().MasterPassword().toByteArray(), QByteArray("pw"));
    QCOMPARE(FForm->miChangeWindow->Caption(), QByteArray("&Close Tresorix"));
}

// The current folder removed while the window runs has no path: the lock must not fall back to the root folder, where
// no later start looks, nor tell of a lock file there.
void TestMainForm::lockInAFolderThatWasRemovedKeepsTheList()
{
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    QVERIFY(QDir(FDir->path()).removeRecursively());
    FDialogs->Answer(mrOk);
    FForm->miChangeWindow->Click();
    QCOMPARE(FDialogs->Shown.last().Type, mtError);
    QVERIFY2(FDialogs->Shown.last().Text.contains("Der aktuelle Ordner hat keinen Pfad mehr"),
             qPrintable(FDialogs->Shown.last().Text));
    QVERIFY(!FDialogs->Shown.last().Text.contains("/temp.$$$"));
    QVERIFY(!QFileInfo::exists("/temp.$$$"));
    QVERIFY(!FForm->Locked());
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
}

void TestMainForm::fileThatTookNothingLeavesTheLockFolder_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("taken");
    QTest::newRow("saved") << "save" << true;
    QTest::newRow("a save beyond the size limit") << "save beyond the limit" << false;
    QTest::newRow("a save over another list, No") << "save over another" << false;
    QTest::newRow("loaded") << "load" << true;
    QTest::newRow("a load of a damaged file, let go") << "load damaged" << false;
    QTest::newRow("a load of a folder") << "load folder" << false;
    QTest::newRow("an earlier run's lock file unlocked instead") << "load earlier" << true;
    QTest::newRow("an earlier run's lock file that does not open, let go") << "load earlier damaged" << false;
}

// The file dialogs move the current folder, where the lock file goes, to the chosen file's folder. A save or load that
// took nothing moves it back: the folder where a save just failed, a full stick, would fail the next lock too, and
// the list kept at the session's end.
void TestMainForm::fileThatTookNothingLeavesTheLockFolder()
{
    QFETCH(QString, what);
    QFETCH(bool, taken);
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    const QString home = QDir::currentPath();
    QVERIFY(QDir().mkdir("stick"));
    const QString stick = QDir(home).filePath("stick");
    const QString keyFile = QDir(stick).filePath("vault.key");
    if (what == "load")
        KeyFile::Write(keyFile, FForm->Vault().BuildVaultImage());
    else if (what == "load damaged")
        KeyFile::Write(keyFile, QByteArray(100, 'x'));
    else if (what == "load folder")
        QVERIFY(QDir().mkdir(keyFile));
    if (what.startsWith("load earlier")) {
        KeyFile::Write(keyFile, FForm->Vault().BuildVaultImage());
        KeyFile::Write(QDir(stick).filePath(TLockFile::FileName),
                       what.endsWith("damaged") ? QByteArray(100, 'x') : FForm->Vault().BuildVaultImage());
    } else if (what == "save over another")
        KeyFile::Write(keyFile, "another list");

    if (what.startsWith("load")) {
        LetChangesGo();
        FDialogs->Choose(keyFile);
        if (what.startsWith("load earlier")) {
            FDialogs->Answer(mrYes); // the earlier run's list in place of the key file
            FDialogs->Type("pw");
        }
        if (what.endsWith("damaged")) {
            FDialogs->Answer(mrNo); // no other master password
            FDialogs->Answer(mrNo); // nor the data anyway
        } else if (what == "load folder") {
            FDialogs->Answer(mrOk); // the error box
        }
        FForm->BFileLoad->click();
    } else {
        FDialogs->Choose(keyFile);
        if (what != "save")
            FDialogs->Answer(what == "save over another" ? mrNo : mrOk); // the question, or the error box
        std::optional<TFileSizeLimit> limit;
        if (what == "save beyond the limit")
            limit.emplace(10);
        FForm->BFileSave->click();
    }
    // A list unlocked from an earlier run's lock file is saved nowhere yet.
    QCOMPARE(FForm->Vault().IsModified(), !taken || what == "load earlier");
    QCOMPARE(QDir::currentPath(), taken ? stick : home);

    FForm->miChangeWindow->Click();
    QVERIFY(FForm->Locked());
    QVERIFY(QFile::exists(QDir(taken ? stick : home).filePath(TLockFile::FileName)));
}

void TestMainForm::listWhoseEndWouldBeCutIsNotWritten_data()
{
    QTest::addColumn<QByteArray>("last"); // the fields of the entry that comes last, split by '/'
    QTest::addColumn<QString>("field");   // the one cut short; empty: none
    QTest::addColumn<QString>("write");   // "save" to a key file, or "lock"
    QTest::newRow("Username with no Password after it, save") << QByteArray("Z/u /") << "Username"
                                                              << "save";
    QTest::newRow("Username with no Password after it, lock") << QByteArray("Z/u /") << "Username"
                                                              << "lock";
    QTest::newRow("Account alone ending in a tab, save") << QByteArray("Z\t//") << "Account"
                                                         << "save";
    QTest::newRow("Password ending in a line feed, lock") << QByteArray("Z/u/p\n") << "Password"
                                                          << "lock";
    QTest::newRow("Username with no Password after it, minimised") << QByteArray("Z/u /") << "Username"
                                                                   << "minimise";
    QTest::newRow("blank inside, save") << QByteArray("Z/u /p") << QString() << "save";
}

// The stored text drops blanks and control characters at its very end, where the last entry's last field ends: such
// a list would come back changed. It is written nowhere, the window stays as it is and names the entry to change.
void TestMainForm::listWhoseEndWouldBeCutIsNotWritten()
{
    QFETCH(QByteArray, last);
    QFETCH(QString, field);
    QFETCH(QString, write);
    AddEntry("A", "u", "p");
    const QList<QByteArray> fields = last.split('/');
    AddEntry(fields[0], fields[1], fields[2]);
    if (field.isEmpty())
        FDialogs->Choose("vault.key");
    else
        FDialogs->Answer(mrOk); // the error, before any file is chosen
    if (write == "lock")
        FForm->showMaximized();
    if (write == "save")
        FForm->BFileSave->click();
    else if (write == "lock")
        FForm->miChangeWindow->Click();
    else
        FForm->showMinimized();
    if (field.isEmpty()) {
        QVERIFY(QFile::exists("vault.key"));
        return;
    }
    QTRY_VERIFY(FDialogs->Answers.isEmpty());
    QCOMPARE(FDialogs->Shown.last().Type, mtError);
    const QString why = TMainForm::FieldEndNotKeptMessage.arg(field, Cp1252::Decode(fields[0]));
    QCOMPARE(FDialogs->Shown.last().Text,
             write == "save" ? why : "Sperren nicht möglich, die Liste bleibt geöffnet: " + why);
    QVERIFY(FForm->isVisible());
    QTRY_VERIFY(!FForm->isMinimized());
    QCOMPARE(FForm->isMaximized(), write == "lock"); // as it was
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!FForm->Locked());
    QVERIFY(FForm->Vault().IsModified());
    QCOMPARE(FForm->Entries().Count(), 2);
}

void TestMainForm::lockLeavesNoCopyOfAPassword_data()
{
    QTest::addColumn<TVault::TFormat>("format");
    QTest::newRow("compatible lock file") << TVault::TFormat::Compatible;
    QTest::newRow("protected lock file") << TVault::TFormat::Protected;
}

// After the lock nothing in the memory of the process holds the entry's password or the master password, in any form:
// not the rows, the vault text, the digest's block buffer, the dialogs' fields or the scrambler's key stream; nor,
// for a protected lock file, the unsealed image or what the key derivation and the cipher worked with.
void TestMainForm::lockLeavesNoCopyOfAPassword()
{
    QFETCH(TVault::TFormat, format);
    FForm->Vault().SetFormat(format);
    const QByteArray maskedPassword = MemoryScan::Masked("Qz8#entry-Unique!pw");
    const QByteArray maskedMaster = MemoryScan::Masked("Mx3$master-Unique!pw");
    {
        QByteArray password = MemoryScan::Unmasked(maskedPassword);
        QByteArray master = MemoryScan::Unmasked(maskedMaster);
        AddEntry("Bank", "bob", password);
        SetMasterPassword(master);
        BurnString(password);
        BurnString(master);
    }
    Select(0);
    FForm->BPassword->click();                            // copied, then blanked by the countdown
    QVERIFY(!MemoryScan::Find(maskedPassword).isEmpty()); // the scan sees the list while it is open
    for (int tick = 0; tick < 101; ++tick)
        FForm->ClipboardTimer->OnTimer()(FForm->ClipboardTimer);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral(" "));
    FForm->ChangeWindowClick(FForm.get());
    QVERIFY(FForm->Locked());
    QCOMPARE(MemoryScan::Find(maskedPassword), QList<QString>());
    QCOMPARE(MemoryScan::Find(maskedMaster), QList<QString>());
}

void TestMainForm::imageReadLeavesNoCopy_data()
{
    QTest::addColumn<QString>("read");
    QTest::newRow("a key file loaded") << "load";
    QTest::newRow("the lock file, at the unlock") << "unlock";
    QTest::newRow("an earlier run's lock file, looked at before a load") << "earlier at load";
    QTest::newRow("an earlier run's lock file, set aside at the lock") << "earlier at lock";
}

// A compatible image gives the master password away to whoever has it: once the file it was read from is dealt with,
// the bytes read are gone from memory, freed memory included.
void TestMainForm::imageReadLeavesNoCopy()
{
    QFETCH(QString, read);
    // A list and password of the row's own: the same list scrambles the same, and no row may find another's copy.
    const QByteArray password = "pw of " + read.toUtf8();
    AddEntry("Bank", read.toUtf8(), "s3cret");
    SetMasterPassword(password);
    QByteArray maskedImage;
    if (read == "load") {
        FDialogs->Choose(QStringLiteral("vault.key"));
        FForm->BFileSave->click();
        maskedImage = MemoryScan::MaskedFile(QStringLiteral("vault.key"));
        FDialogs->Choose(QStringLiteral("vault.key"));
        FForm->BFileLoad->click();
    } else if (read == "unlock") {
        FForm->ChangeWindowClick(FForm.get());
        QVERIFY(FForm->Locked());
        maskedImage = MemoryScan::MaskedFile(TLockFile::FileName);
        FDialogs->Type(password);
        FForm->miChangeWindow->Click();
    } else {
        // A run that ended locked left this list in the folder; the window goes on with one more entry.
        {
            QByteArray image = FForm->Vault().BuildVaultImage();
            KeyFile::Write(TLockFile::FileName, image);
            BurnString(image);
        }
        maskedImage = MemoryScan::MaskedFile(TLockFile::FileName);
        AddEntry("Shop", "", "");
        if (read == "earlier at load") {
            FDialogs->Choose(QStringLiteral("vault.key"));
            FForm->BFileSave->click();
            FDialogs->Choose(QStringLiteral("vault.key"));
            FDialogs->Answer(mrNo); // the key file, not the earlier run's list
            FForm->BFileLoad->click();
        } else {
            FDialogs->Answer(mrOk); // where the earlier run's list is kept now
            FForm->ChangeWindowClick(FForm.get());
            QVERIFY(FForm->Locked());
            FDialogs->Type(password);
            FForm->miChangeWindow->Click();
        }
    }
    QCOMPARE(Rows(FForm->Entries()).first(), "Bank/" + read + "/s3cret");
    QVERIFY(maskedImage.size() > TDigestEngine::DigestSize);
    // A freed block's first bytes may hold the allocator's own pointers: the digest at the image's start is left out.
    QCOMPARE(MemoryScan::Find(maskedImage.sliced(TDigestEngine::DigestSize)), QList<QString>());
}

void TestMainForm::close_data()
{
    QTest::addColumn<bool>("modified");
    QTest::addColumn<QList<TModalResult>>("answers");
    QTest::addColumn<QString>("saveTo"); // empty: the save dialog is cancelled
    QTest::addColumn<bool>("closes");

    QTest::newRow("unmodified") << false << QList<TModalResult>{} << QString() << true;
    QTest::newRow("modified, No") << true << QList<TModalResult>{mrNo} << QString() << true;
    QTest::newRow("modified, Cancel") << true << QList<TModalResult>{mrCancel} << QString() << false;
    QTest::newRow("modified, Yes, dialog cancelled") << true << QList<TModalResult>{mrYes} << QString() << false;
    QTest::newRow("modified, Yes, saved") << true << QList<TModalResult>{mrYes} << "saved.key" << true;
}

void TestMainForm::close()
{
    QFETCH(bool, modified);
    QFETCH(QList<TModalResult>, answers);
    QFETCH(QString, saveTo);
    QFETCH(bool, closes);

    if (modified)
        AddEntry("A", "u", "p");
    Select(0);
    FForm->BAccount->click();
    FForm->StatusTimer->SetEnabled(true);
    for (TModalResult answer : answers)
        FDialogs->Answer(answer);
    if (answers == QList<TModalResult>{mrYes})
        saveTo.isEmpty() ? FDialogs->Cancel() : FDialogs->Choose(saveTo);
    QSignalSpy closed(FForm.get(), &TMainForm::Closed);

    FForm->ExitClick(FForm->BExit);
    QCOMPARE(closed.count(), closes ? 1 : 0);
    QCOMPARE(FForm->isVisible(), !closes);
    QCOMPARE(FDialogs->Texts().contains(SaveQuestion), modified);
    for (const TScriptedDialogs::TShown& shown : FDialogs->Shown) {
        if (shown.Text == SaveQuestion)
            QCOMPARE(shown.Buttons, TMsgDlgButtons(mbYes | mbNo | mbCancel));
    }
    // Every close attempt stops the countdown and the blinking and blanks the field copied; without an entry nothing
    // was copied, and what another program put on the clipboard stays.
    QCOMPARE(ClipboardText(), modified ? QStringLiteral(" ") : QStringLiteral("before"));
    QVERIFY(!FForm->ClipboardTimer->Running());
    QVERIFY(!FForm->StatusTimer->Running());
    QVERIFY(!FForm->StatusProgress->isVisibleTo(FForm.get()));
    QCOMPARE(QFile::exists(saveTo), !saveTo.isEmpty());
}

void TestMainForm::closeWhileLockedAsksNothingAndKeepsTheLockFile_data()
{
    QTest::addColumn<bool>("savedFirst");
    QTest::newRow("a list never saved") << false;
    // The locked window holds no list: asked to save, it would put an empty one over the key file.
    QTest::newRow("a list saved before the lock") << true;
}

void TestMainForm::closeWhileLockedAsksNothingAndKeepsTheLockFile()
{
    QFETCH(bool, savedFirst);
    AddEntry("A", "u", "p");
    QByteArray saved;
    if (savedFirst) {
        FDialogs->Choose(FDir->filePath("vault.key"));
        FForm->BFileSave->click();
        saved = KeyFile::Read("vault.key");
    }
    FForm->ChangeWindowClick(FForm.get());
    QSignalSpy closed(FForm.get(), &TMainForm::Closed);
    const qsizetype shown = FDialogs->Shown.size();
    FForm->miExit->Click();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(FDialogs->Shown.size(), shown);
    QVERIFY(QFile::exists(TLockFile::FileName));
    if (savedFirst)
        QCOMPARE(KeyFile::Read("vault.key"), saved);
}

void TestMainForm::listKeptAtSessionEnd_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("kept");
    QTest::newRow("an entry added") << "added" << true;
    QTest::newRow("an entry added whose end the stored text drops: kept all the same") << "cut" << true;
    QTest::newRow("saved since") << "saved" << false;
    QTest::newRow("locked: the lock file holds it already") << "locked" << false;
    QTest::newRow("closed") << "closed" << false;
}

// Shutdown or logout end the run without a close: a list with unsaved changes goes into the lock file, in its format
// and under its master password, and the window goes on as it was until the process ends.
void TestMainForm::listKeptAtSessionEnd()
{
    QFETCH(QString, state);
    QFETCH(bool, kept);
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    if (state == "cut")
        AddEntry("Z", "u ", "");
    QByteArray lockFile;
    if (state == "saved") {
        FDialogs->Choose("vault.key");
        FForm->BFileSave->click();
    } else if (state == "locked") {
        FForm->ChangeWindowClick(FForm.get());
        lockFile = KeyFile::Read(TLockFile::FileName);
    } else if (state == "closed") {
        FDialogs->Answer(mrNo);
        FForm->close();
    }
    const QByteArray image = FForm->Vault().BuildKeyFile();

    FForm->KeepUnsavedListAtSessionEnd();
    if (kept) {
        QCOMPARE(KeyFile::Read(TLockFile::FileName), image);
        QCOMPARE(Rows(FForm->Entries()), state == "cut" ? QStringList({"A/u/p", "Z/u /"}) : QStringList{"A/u/p"});
        QVERIFY(!FForm->Locked());
        QVERIFY(FForm->Vault().IsModified());
    } else if (state == "locked") {
        QCOMPARE(KeyFile::Read(TLockFile::FileName), lockFile);
    } else {
        QVERIFY(!QFile::exists(TLockFile::FileName));
    }
}

// The process would end without the list: it says why and goes on, with the list, and leaves nothing half written.
void TestMainForm::listThatCannotBeKeptAtSessionEndSaysWhy()
{
    AddEntry("A", "u", "p");
    const QString message = RaisedMessage<EInOutError>([this] {
        const TFileSizeLimit limit(10);
        FForm->KeepUnsavedListAtSessionEnd();
    });
    QVERIFY2(message.startsWith("Tresorix soll beendet werden, doch die ungespeicherte Liste"), qPrintable(message));
    QVERIFY(message.contains("Disk voll"));
    QVERIFY(message.contains(TLockFile::InCurrentFolder()));
    QVERIFY(message.contains("Tresorix bleibt geöffnet"));
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
    QVERIFY(FForm->isVisible());
}

// Another Tresorix running in this folder holds its lock file and goes on running: the list goes beside it, under the
// name a lock file moved aside gets, which "Load from Disk" opens.
void TestMainForm::listKeptAtSessionEndBesideAnotherTresorixsLockFile()
{
    KeyFile::Write(TLockFile::FileName, "another run's list");
    TLockFile other;
    QVERIFY(other.TakeOver(TLockFile::FileName));
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    FForm->KeepUnsavedListAtSessionEnd();
    QCOMPARE(KeyFile::Read(TLockFile::FileName), QByteArray("another run's list"));
    const QStringList kept = QDir().entryList({"temp-*.key"});
    QCOMPARE(kept.size(), 1);
    QCOMPARE(KeyFile::Read(kept.first()), FForm->Vault().BuildKeyFile());
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden).size(), 2); // nothing else left beside them
}

void TestMainForm::startsLockedWhenALockFileIsFound()
{
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    FForm->ChangeWindowClick(FForm.get());
    FForm->close();
    FForm.reset();
    FDialogs->Shown.clear();

    FForm = std::make_unique<TMainForm>();
    FDialogs->Type("pw");
    FForm->ShowOnStart();
    QVERIFY(FForm->Locked());
    QTRY_VERIFY(!FForm->Locked());
    QCOMPARE(FDialogs->Shown.first().Text, QStringLiteral("Bitte geben sie ihr Masterpassword an!"));
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
    QVERIFY(!QFile::exists(TLockFile::FileName));
    QVERIFY(FForm->isVisible());
}

// A pipe or a folder of the lock file's name holds no list: the program starts as usual, and loading a key file from
// that folder offers no earlier run's list. A pipe that were opened would keep the program locked for good.
void TestMainForm::somethingElseOfTheLockFilesNameIsNoLockFile_data()
{
    QTest::addColumn<bool>("pipe");
    QTest::newRow("a pipe") << true;
    QTest::newRow("a folder") << false;
}

void TestMainForm::somethingElseOfTheLockFilesNameIsNoLockFile()
{
    QFETCH(bool, pipe);
    SetMasterPassword("pw");
    AddEntry("A", "u", "p");
    KeyFile::Write("vault.key", FForm->Vault().BuildVaultImage());
    FForm.reset();
    const QByteArray name = QFile::encodeName(TLockFile::FileName);
    QVERIFY(pipe ? ::mkfifo(name.constData(), 0600) == 0 : QDir().mkdir(TLockFile::FileName));
    FDialogs->Shown.clear();

    FForm = std::make_unique<TMainForm>();
    FForm->ShowOnStart();
    QCoreApplication::processEvents();
    QVERIFY(!FForm->Locked());
    QVERIFY(FForm->isVisible());
    QVERIFY(FDialogs->Shown.isEmpty());

    SetMasterPassword("pw");
    LetChangesGo();
    FDialogs->Choose("vault.key");
    FForm->BFileLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
    QCOMPARE(FDialogs->Shown.last().Caption, QStringLiteral("Open")); // no question about an earlier run
    QVERIFY(QFileInfo::exists(TLockFile::FileName));
}

void TestMainForm::startUpLockFileThatHoldsNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<TModalResult>("answer");
    QTest::newRow("overwritten, moved aside") << QByteArray("\x01\x02\x03\x04\x05") << mrYes;
    QTest::newRow("overwritten, left") << QByteArray("\x01\x02\x03\x04\x05") << mrNo;
    QTest::newRow("empty, moved aside") << QByteArray() << mrYes;
}

// What a wipe that could not delete left holds nothing: no master password can open it, so it must not lock the
// program at every start.
void TestMainForm::startUpLockFileThatHoldsNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(TModalResult, answer);
    FForm.reset();
    KeyFile::Write(TLockFile::FileName, content);
    FForm = std::make_unique<TMainForm>();
    FDialogs->Answer(answer);
    if (answer == mrYes)
        FDialogs->Answer(mrOk);
    FForm->ShowOnStart();
    QVERIFY(!FForm->Locked());
    QVERIFY(FForm->isVisible());
    QTRY_VERIFY(FDialogs->Answers.isEmpty());
    QVERIFY(FDialogs->Shown.first().Text.contains("keine Daten"));
    QCOMPARE(QFile::exists(TLockFile::FileName), answer != mrYes);
    if (answer == mrYes) {
        const QStringList kept = QDir().entryList({"temp-*.$$$"});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(KeyFile::Read(kept.first()), content);
        QVERIFY(FDialogs->Shown.last().Text.endsWith(kept.first()));
    }
}

// The lock file of an earlier run that the user cannot open (a forgotten password, a damaged file): the program
// offers to go on without it, and keeps it under a name that "Load from Disk" offers.
void TestMainForm::startUpLockFileThatDoesNotOpenCanBeSetAside_data()
{
    QTest::addColumn<bool>("protect");
    QTest::addColumn<QString>("keptAs");
    QTest::newRow("compatible") << false << "temp-*.key";
    QTest::newRow("protected") << true << "temp-*.tkey";
}

void TestMainForm::startUpLockFileThatDoesNotOpenCanBeSetAside()
{
    QFETCH(bool, protect);
    QFETCH(QString, keptAs);
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    const QByteArray image = protect ? CheapProtected() : FForm->Vault().BuildVaultImage();
    FForm.reset();
    KeyFile::Write(TLockFile::FileName, image);
    FDialogs->Shown.clear();

    FForm = std::make_unique<TMainForm>();
    FDialogs->Type("forgotten");
    FDialogs->Answer(mrNo);
    if (!protect)
        FDialogs->Answer(mrNo);
    FDialogs->Answer(mrYes); // go on without it
    FDialogs->Answer(mrOk);  // where it is kept
    FForm->ShowOnStart();
    QVERIFY(FForm->Locked());
    QTRY_VERIFY(!FForm->Locked());
    QVERIFY(FForm->isVisible());
    QCOMPARE(FForm->Entries().Count(), 0);
    QVERIFY(!QFile::exists(TLockFile::FileName));
    const QStringList kept = QDir().entryList({keptAs});
    QCOMPARE(kept.size(), 1);
    QCOMPARE(KeyFile::Read(kept.first()), image);
    QVERIFY(!FForm->Vault().IsModified());
}

// Cancelling the prompt tries no password: the lock file is not one that does not open, and nothing offers to put it
// aside. The window stays locked until the user unlocks it.
void TestMainForm::startUpUnlockCancelledStaysLocked()
{
    AddEntry("A", "u", "p");
    SetMasterPassword("pw");
    const QByteArray image = FForm->Vault().BuildVaultImage();
    FForm.reset();
    KeyFile::Write(TLockFile::FileName, image);
    FDialogs->Shown.clear();

    FForm = std::make_unique<TMainForm>();
    FDialogs->Cancel();
    FDialogs->Answer(mrOk);
    FForm->ShowOnStart();
    QTRY_COMPARE(FDialogs->Shown.size(), 2);
    QTest::qWait(20);
    QCOMPARE(FDialogs->Shown.size(), 2);
    QCOMPARE(FDialogs->Shown.last().Text, PasswordError);
    QVERIFY(FForm->Locked());
    QCOMPARE(KeyFile::Read(TLockFile::FileName), image);

    FDialogs->Type("pw");
    FForm->ChangeWindowClick(FForm.get());
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
}

void TestMainForm::minimisingLocksToTheTray()
{
    AddEntry("A", "u", "p");
    FForm->showMinimized();
    QTRY_VERIFY(FForm->Locked());
    QVERIFY(!FForm->isVisible());
    QVERIFY(QFile::exists(TLockFile::FileName));
    FDialogs->Type(TScriptedDialogs::FirstMasterPassword);
    FForm->TrayIcon()->OnDblClick(FForm->TrayIcon());
    QVERIFY(FForm->isVisible());
    QVERIFY(!FForm->isMinimized());
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
}

void TestMainForm::withoutATrayTheLockedWindowWaitsMinimised()
{
    FShell.Available = false;
    AddEntry("A", "u", "p");
    FForm->showMinimized(); // the user minimises: that locks
    QTRY_VERIFY(FForm->Locked());
    QVERIFY(FForm->isVisible());
    QVERIFY(FForm->isMinimized());
    QVERIFY(QFile::exists(TLockFile::FileName));
    QTest::qWait(50);
    QVERIFY(FForm->Locked()); // the minimising it caused itself did not unlock it

    FDialogs->Type(TScriptedDialogs::FirstMasterPassword);
    FForm->showNormal(); // the user restores it from the task bar: that asks for the password
    QTRY_VERIFY(!FForm->Locked());
    QCOMPARE(Rows(FForm->Entries()), QStringList{"A/u/p"});
    QVERIFY(!FForm->isMinimized());
}

void TestMainForm::statusLine()
{
    FForm->ShowStatus("Detecting SmartCard", "Detecting SmartCard", TMainForm::clYellow, true, false);
    QCOMPARE(FForm->TStatus->Caption(), QByteArray("Detecting SmartCard"));
    QCOMPARE(FForm->TStatus->toolTip(), QStringLiteral("Detecting SmartCard"));
    QVERIFY(FForm->TStatus->DisappearTimer()->Running());
    QVERIFY(FForm->StatusTimer->Running());
    QCOMPARE(FForm->StatusTimer->Interval(), 500);
    QTest::qWait(100);
    const int remaining = FForm->StatusTimer->RemainingTime();
    FForm->ShowStatus("Detecting SmartCard", "Detecting SmartCard", TMainForm::clYellow, true, false);
    QVERIFY(FForm->StatusTimer->RemainingTime() <= remaining); // the blinking keeps its rhythm

    FForm->StatusTimer->OnTimer()(FForm->StatusTimer); // off phase
    QVERIFY(!FForm->ECardStatus->isEnabled());
    QCOMPARE(FForm->ECardStatus->palette().color(QPalette::Disabled, QPalette::Base),
             FForm->palette().color(QPalette::Button));
    FForm->ShowStatus("Invalid SmartCard!", "Invalid SmartCard!", TMainForm::clRed, false, false);
    QVERIFY(!FForm->StatusTimer->Running());
    QVERIFY(!FForm->ECardStatus->isEnabled()); // the phase stays
    QCOMPARE(FForm->ECardStatus->palette().color(QPalette::Disabled, QPalette::Base), TMainForm::clRed);
    FForm->StatusTimer->OnTimer()(FForm->StatusTimer);
    QVERIFY(FForm->ECardStatus->isEnabled());
    QCOMPARE(FForm->ECardStatus->palette().color(QPalette::Active, QPalette::Base), TMainForm::clRed);
}

// With the card buttons on, the gauge asks the card for its size; with no card component active that fails, after
// the buttons have been switched.
void TestMainForm::sizeGaugeNeedsTheCardsMemorySize()
{
    QCOMPARE(FForm->CardMemSize(), 0);
    QCOMPARE(RaisedMessage([&] { FForm->ShowStatus(TMainForm::TLook::Ready); }),
             QStringLiteral("SmartCard component not activated"));
    QVERIFY(FForm->BCardLoad->isEnabled());
    QVERIFY(FForm->BCardSave->isEnabled());
}

void TestMainForm::pagesAndStayOnTop()
{
    FForm->BSystem->click();
    QCOMPARE(FForm->Notebook->currentIndex(), 1);
    QVERIFY(FForm->BFileLoad->isVisible());
    FForm->BEditor->click();
    QCOMPARE(FForm->Notebook->currentIndex(), 0);

    FForm->miStayTop->Click();
    QVERIFY(FForm->miStayTop->Checked());
    QVERIFY(FForm->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(FForm->isVisible());
    FForm->miStayTop->Click();
    QVERIFY(!FForm->miStayTop->Checked());
    QVERIFY(!(FForm->windowFlags() & Qt::WindowStaysOnTopHint));
}

// As a user goes through it: entries, a master password, a key file, the list cleared and loaded back, a password
// copied and blanked, the lock and the unlock, and closing with and without unsaved changes.
void TestMainForm::aUsersDay()
{
    AddEntry("Mail", "anna@example.org", "x7!k");
    AddEntry("Bank", "bob", "s3cr\xe9t");
    SetMasterPassword("Tresor");
    FDialogs->Choose("day");
    FForm->BFileSave->click();
    QVERIFY(QFile::exists("day.key"));

    FForm->miClear->Click();
    LetChangesGo();
    FDialogs->Choose("day.key");
    FForm->BFileLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList({"Bank/bob/s3cr[e9]t", "Mail/anna@example.org/x7!k"}));

    Select(0);
    FForm->BPassword->click();
    QCOMPARE(ClipboardText(), QStringLiteral("s3cr\u00e9t"));
    for (int tick = 0; tick < 101; ++tick)
        FForm->ClipboardTimer->OnTimer()(FForm->ClipboardTimer);
    QCOMPARE(ClipboardText(), QStringLiteral(" "));

    FForm->ChangeWindowClick(FForm->TrayIcon());
    QVERIFY(!FForm->isVisible());
    FDialogs->Type("Tresor");
    FForm->ChangeWindowClick(FForm->TrayIcon());
    QVERIFY(FForm->isVisible());
    QVERIFY(!FForm->Vault().IsModified());

    AddEntry("Shop", "", "");
    FDialogs->Answer(mrCancel);
    FForm->BExit->click();
    QVERIFY(FForm->isVisible());
    FDialogs->Answer(mrNo);
    QSignalSpy closed(FForm.get(), &TMainForm::Closed);
    FForm->BExit->click();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(FDialogs->Texts().last(), SaveQuestion);
}

QTEST_MAIN(TestMainForm)
#include "TestMainForm.moc"
