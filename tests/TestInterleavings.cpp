/*
 * Plays requests against a real main window while its own dialogs are open, then checks what is
 * left in memory and on disk. A table row names a scenario and the end state it must reach; the
 * test body builds a fresh window, runs the scenario, lets the event loop turn and compares. A
 * dialog is answered from a script, so the answers must be queued in the order the dialogs come,
 * before the click that opens the first of them. A request handed to the script right after an
 * answer runs inside the dialog that takes this answer. Files and cards are judged by opening them
 * in a second vault, apart from the window's own.
 */
#include "Application.h"
#include "EntryNotation.h"
#include "Exception.h"
#include "FileSizeLimit.h"
#include "Guard.h"
#include "KeyFile.h"
#include "ListItems.h"
#include "Menus.h"
#include "ReaderFixture.h"
#include "RecordingShell.h"
#include "SCardC32.h"
#include "ScriptedDialogs.h"
#include "ScriptedVaultHost.h"
#include "SealedImage.h"
#include "ShellNotifyIcon.h"
#include "UMain.h"
#include "UProgress.h"
#include "Vault.h"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace EntryNotation;

namespace {

// Matched against the whole recorded text of a dialog, to count it or to recognise it.
const QString UnlockPrompt = QStringLiteral("Bitte geben sie ihr Masterpassword an!");
const QString SaveQuestion = QStringLiteral("Sollen Änderungen gespeichert werden?");
// Stand for a result that is no list. Real rows are written as account/username/password, such as
// A/u/p, so these words cannot be mistaken for one.
const QStringList Nothing{QStringLiteral("<none>")};
const QStringList Unverified{QStringLiteral("<unverified>")};
// Switches the comparison of the rows off: what a list holds after a wrong password was used
// anyway cannot be foretold.
const QStringList AnyRows{QStringLiteral("<any>")};

// The rows an image (or a key file of either format) holds under a password, when it verifies.
QStringList RowsOf(const QByteArray& image, const QByteArray& password, bool card = false)
{
    TListItems list;
    TScriptedVaultHost host;
    // Both answers are No, so that an image the password does not fit ends as unverified instead
    // of being retried or taken as it is.
    host.Answers = {false, false};
    TVault vault(list, host);
    vault.SetMasterPassword(password);
    const TVault::TOpenResult result = card ? vault.OpenCardImage(image) : vault.OpenKeyFile(image);
    // The list is looked at only after a verified opening; whatever a wrong password may have put
    // into it is not reported as rows.
    return result == TVault::TOpenResult::Verified ? Rows(list) : Unverified;
}

// Asks for existence first because KeyFile::Read raises an error for a missing file, while a
// missing file is an expected result here.
QStringList RowsOfFile(const QString& path, const QByteArray& password)
{
    return QFile::exists(path) ? RowsOf(KeyFile::Read(path), password) : Nothing;
}

// An image of the rows under a password, as another run would have written it.
QByteArray ImageOf(const QList<QByteArray>& fields, const QByteArray& password)
{
    TListItems list;
    TScriptedVaultHost host;
    TVault vault(list, host);
    // Three fields make one row: {"E", "e", "e"} gives an image whose rows read back as E/e/e.
    Fill(list, fields);
    vault.SetMasterPassword(password);
    return vault.BuildVaultImage();
}

} // namespace

// What the user asks of the window while one of its handlers waits in a dialog: a tray double click, minimising, the
// tray's Exit. Each row runs one such request inside a dialog, or a retry a user goes through, and then looks at the
// window, its list and master password, the key file (or card) and the lock file.
class TestInterleavings : public QObject {
    Q_OBJECT

public:
    enum TScenario {
        SecondUnlock,
        LockDuringSaveDialog,
        LockDuringProtectedSaveDialog,
        LockDuringCloseQuestion,
        LockDuringCardQuestion,
        MinimiseDuringAddPrompt,
        ExitDuringSaveDialog,
        EarlierLockFileRestoredFirst,
        EarlierLockFileKeptWhenLocking,
        WipeFailsHalfWay,
        UseAnywayAtUnlock,
        RelockAfterUseAnyway,
        CardFirstLoadPasswordAtRetry,
        KeyFileRightPasswordAtRetry,
        SessionEndDuringAddPrompt,
        SessionEndWhileALoadTriesAnotherPassword,
        SessionEndWhileAnEarlierLockFileWaits,
    };
    Q_ENUM(TScenario)

private slots:
    // Qt Test calls this after each row of the table, also after a failed one, so it must cope
    // with a Start() that stopped half-way.
    void cleanup();
    void requestsInterleavedWithDialogs_data();
    void requestsInterleavedWithDialogs();

private:
    void Start(bool withCard);
    void Run(TScenario scenario);
    void AddEntry(const QByteArray& account, const QByteArray& username, const QByteArray& password);
    // Before a load: unsaved changes are let go, the answer No to the question whether to save them first.
    void LetChangesGo()
    {
        // The answer is queued only if the question will come: left over, it would be taken by the
        // next dialog or make cleanup() fail.
        if (FForm->Vault().IsModified())
            FDialogs->Answer(mrNo);
    }
    void SetMasterPassword(const QByteArray& password);
    // As the tray and the window deliver them: through the event loop, under the handlers' guard.
    void TrayDoubleClick();
    void Minimise();
    void LockNow();
    // The session ends (shutdown, logout) while the dialog is open; the process would end right after.
    void SessionEnds();
    // The cast gives the int that QCOMPARE needs beside a literal such as 1, as it compares values
    // of one type.
    int Count(const QString& text) const { return static_cast<int>(FDialogs->Texts().count(text)); }

    std::unique_ptr<TReaderFixture> FFixture;
    // Lives as long as the test object, not just for one row, which is why Start() sets its state
    // again.
    TRecordingShell FShell;
    std::unique_ptr<TScriptedDialogs> FDialogs;
    std::unique_ptr<TMainForm> FForm;
    std::unique_ptr<TProgressForm> FProgress;
    std::unique_ptr<QSignalSpy> FClosed;
};

// Builds the surroundings before the window: folder, card and scripted dialogs are in place when
// the form is made, so it meets them from its first moment.
void TestInterleavings::Start(bool withCard)
{
    FShell.Available = true;
    FFixture = std::make_unique<TReaderFixture>(withCard ? QStringLiteral(READER_LIBRARY) : QString());
    // Fails if the folder is there already, so each row needs an empty folder of its own. The path
    // is relative: the fixture's folder is the current one at this point.
    QVERIFY(QDir().mkdir("keys"));
    if (withCard)
        TReaderFixture::InsertNewCard("mine");
    FDialogs = std::make_unique<TScriptedDialogs>();
    FForm = std::make_unique<TMainForm>();
    FProgress = std::make_unique<TProgressForm>(FForm.get());
    // The program reaches its progress window through this global pointer; cleanup() sets it back
    // to null before the window is destroyed.
    ProgressForm = FProgress.get();
    FClosed = std::make_unique<QSignalSpy>(FForm.get(), &TMainForm::Closed);
    FForm->show();
    // The button is enabled some time after the window is shown, once the card is noticed. A
    // scenario that clicked earlier would click a disabled button, which does nothing.
    if (withCard)
        QTRY_VERIFY(FForm->BCardSave->isEnabled());
}

// Takes things down in the reverse order of Start(). The progress window was made on the form and
// goes before it, since a Qt parent deletes its children and FProgress would be left with a dead
// pointer. The spy goes before the form it listens to.
void TestInterleavings::cleanup()
{
    QTRY_VERIFY(!FProgress || !FProgress->isVisible());
    ProgressForm = nullptr;
    FClosed.reset();
    FProgress.reset();
    FForm.reset();
    // Leftover answers mean that fewer dialogs came than the scenario expects, so a question that
    // silently went missing fails the row too.
    if (FDialogs)
        QVERIFY2(FDialogs->Answers.isEmpty(), "the script holds answers to dialogs that were never shown");
    FDialogs.reset();
    FFixture.reset();
}

void TestInterleavings::AddEntry(const QByteArray& account, const QByteArray& username, const QByteArray& password)
{
    // Without a master password the first Add asks for a new one before the entry's three prompts,
    // so its answers must come first in the script.
    if (FForm->Vault().MasterPassword().isEmpty())
        FDialogs->TypeNewMasterPassword(TScriptedDialogs::FirstMasterPassword);
    FDialogs->Type(account);
    FDialogs->Type(username);
    FDialogs->Type(password);
    FForm->BAdd->click();
}

// Queues the current password, the new one twice and an OK for the closing message. The current
// one is read from the vault when the script is made, so this works after AddEntry() as well as in
// a new window.
void TestInterleavings::SetMasterPassword(const QByteArray& password)
{
    FDialogs->Type(FForm->Vault().MasterPassword().toByteArray());
    FDialogs->Type(password);
    FDialogs->Type(password);
    FDialogs->Answer(mrOk);
    FForm->BMasterpwd->click();
}

void TestInterleavings::TrayDoubleClick()
{
    // The guard turns an exception from the handler into an error dialog, which the scenario with
    // the failing wipe counts on.
    Guarded([this] { FForm->TrayIcon()->OnDblClick(FForm->TrayIcon()); });
}

// Called from inside a dialog, the wait turns the event loop while that dialog is still open, so
// the window gets the event in the middle of its handler and not after it.
void TestInterleavings::Minimise()
{
    FForm->showMinimized();
    QTest::qWait(20); // the minimise event comes through the event loop
}

// For locking with no dialog open: nothing has to be waited for, so the window must be locked on
// return. A request made inside a dialog is put off instead, and the scenarios wait for it with
// QTRY_VERIFY.
void TestInterleavings::LockNow()
{
    Guarded([this] { FForm->ChangeWindowClick(FForm->TrayIcon()); });
    QVERIFY(FForm->Locked());
}

void TestInterleavings::SessionEnds()
{
    // Called from inside a dialog: an exception let through would unwind the handler that waits
    // there, so it is turned into a test failure here.
    try {
        FForm->KeepUnsavedListAtSessionEnd();
    } catch (const Exception& error) {
        QFAIL(qPrintable(error.Message()));
    }
}

void TestInterleavings::requestsInterleavedWithDialogs_data()
{
    // The values of a row must follow the order of these columns. The first row reads: window
    // visible, not locked, list A/u/p, master password pw, no key file, no lock file.
    QTest::addColumn<TScenario>("scenario");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QByteArray>("password");
    // keys/vault.key (or the card) and the lock file in the current folder, opened under "pw": their rows, <none>
    // when there is no such file, <unverified> when it does not verify.
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("lockFile");

    const QStringList entry{"A/u/p"};
    QTest::newRow("a second unlock brings the prompt forward")
        << SecondUnlock << true << false << entry << QByteArray("pw") << Nothing << Nothing;
    // Once locked, the window holds neither rows nor password; the entry must then be found in
    // both files, the saved one and the lock file.
    QTest::newRow("a lock during the Save dialog waits for the save")
        << LockDuringSaveDialog << false << true << QStringList() << QByteArray() << entry << entry;
    QTest::newRow("a lock during the Save dialog of the protected type locks into a protected lock file")
        << LockDuringProtectedSaveDialog << false << true << QStringList() << QByteArray() << entry << entry;
    // The lock asked for during the question is dropped with the close: the window is gone but not
    // locked, still holds its list, and no lock file is written.
    QTest::newRow("a lock during the close question waits for the close")
        << LockDuringCloseQuestion << false << false << entry << QByteArray("pw") << entry << Nothing;
    QTest::newRow("a lock during the card question waits for the card write")
        << LockDuringCardQuestion << false << false << entry << QByteArray("pw") << entry << Nothing;
    QTest::newRow("minimising during an Add prompt locks after the entry is in")
        << MinimiseDuringAddPrompt << false << true << QStringList() << QByteArray() << Nothing << QStringList{"B/v/q"};
    QTest::newRow("the tray's Exit during the Save dialog closes after the save")
        << ExitDuringSaveDialog << false << false << entry << QByteArray("pw") << entry << Nothing;
    QTest::newRow("an earlier run's lock file in the key's folder, unlocked first")
        << EarlierLockFileRestoredFirst << true << false << QStringList{"E/e/e"} << QByteArray("pw")
        << QStringList{"K/k/k"} << Nothing;
    QTest::newRow("an earlier run's lock file is kept aside when locking")
        << EarlierLockFileKeptWhenLocking << false << true << QStringList() << QByteArray() << QStringList{"K/k/k"}
        << QStringList{"K/k/k"};
    QTest::newRow("a wipe that fails half-way leaves the window unlocked")
        << WipeFailsHalfWay << true << false << QStringList{"A/u/" + QString(300, 'p')} << QByteArray("pw") << Nothing
        << Unverified;
    QTest::newRow("use anyway at unlock keeps the lock file")
        << UseAnywayAtUnlock << true << false << AnyRows << QByteArray("pX") << Nothing << entry;
    // The new lock file is written under pX, the password used anyway, so it does not verify under
    // pw. The good copy has moved to another name, which Run() checks.
    QTest::newRow("locking after use anyway keeps the good copy")
        << RelockAfterUseAnyway << false << true << QStringList() << QByteArray() << Nothing << Unverified;
    // The stored column means keys/vault.key here, not the card: the card is read back in the card
    // question scenario alone.
    QTest::newRow("the card's first load, the password given at the retry")
        << CardFirstLoadPasswordAtRetry << true << false << QStringList{"A/u/S3cret!pw"} << QByteArray("k") << Nothing
        << Nothing;
    QTest::newRow("a key file opened after a wrong password, the right one at the retry")
        << KeyFileRightPasswordAtRetry << true << false << QStringList{"K/k/k"} << QByteArray("pw")
        << QStringList{"K/k/k"} << Nothing;
    // The lock file holds the list as it is when the session ends, under the master password it is under.
    QTest::newRow("the session ends during an Add prompt")
        << SessionEndDuringAddPrompt << true << false << QStringList{"A/u/p", "B/v/q"} << QByteArray("pw") << Nothing
        << entry;
    // The key file is under the password "other", so it stays unverified under pw; the lock file
    // must hold the window's own list, not the one being loaded.
    QTest::newRow("the session ends while a load waits to try another password")
        << SessionEndWhileALoadTriesAnotherPassword << true << false << QStringList{"O/o/o"} << QByteArray("pw")
        << Unverified << QStringList{"O/o/o"};
    QTest::newRow("the session ends while an earlier run's lock file waits to be unlocked")
        << SessionEndWhileAnEarlierLockFileWaits << true << false << entry << QByteArray("pw") << QStringList{"K/k/k"}
        << entry;
}

void TestInterleavings::requestsInterleavedWithDialogs()
{
    QFETCH(TScenario, scenario);
    QFETCH(bool, visible);
    QFETCH(bool, locked);
    QFETCH(QStringList, rows);
    QFETCH(QByteArray, password);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, lockFile);

    Start(scenario == LockDuringCardQuestion || scenario == CardFirstLoadPasswordAtRetry);
    Run(scenario);
    // A failed check inside Run() returns from Run() alone, so the failure has to be asked for
    // before the end state is compared.
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(20); // whatever was put off runs now

    QCOMPARE(FForm->isVisible(), visible);
    QCOMPARE(FForm->Locked(), locked);
    if (rows != AnyRows)
        QCOMPARE(Rows(FForm->Entries()), rows);
    QCOMPARE(FForm->Vault().MasterPassword().toByteArray(), password);
    if (scenario == LockDuringCardQuestion) {
        const auto card = VirtualCardStore::Read("mine");
        QVERIFY(card);
        // The last argument has the bytes opened as a card's image, which may be followed by the
        // card's fill, and not as a key file.
        QCOMPARE(RowsOf(QByteArray(reinterpret_cast<const char*>(card->data()), qsizetype(card->size())), "pw", true),
                 stored);
    } else {
        // The full path is needed because a file dialog may have moved the current folder into
        // keys, where keys/vault.key would mean keys/keys/vault.key.
        QCOMPARE(RowsOfFile(FFixture->Path("keys/vault.key"), "pw"), stored);
    }
    // A session that ended during a load kept the list where the lock file went then, in the folder of the file being
    // loaded; the load took nothing, and the current folder went back.
    const bool duringALoad =
        scenario == SessionEndWhileALoadTriesAnotherPassword || scenario == SessionEndWhileAnEarlierLockFileWaits;
    // The dot follows the current folder: keys after a file was chosen there, the fixture's own
    // folder in a scenario that chose none.
    const QString lockFolder = duringALoad ? FFixture->Path("keys") : ".";
    QCOMPARE(RowsOfFile(QDir(lockFolder).filePath(TLockFile::FileName), "pw"), lockFile);
}

void TestInterleavings::Run(TScenario scenario)
{
    const auto trayDoubleClick = [this] { TrayDoubleClick(); };
    switch (scenario) {
    case SecondUnlock:
        AddEntry("A", "u", "p");
        SetMasterPassword("pw");
        LockNow();
        FDialogs->Type("pw");
        // The second double click comes while the first one's prompt is open. One password is
        // queued, so a second prompt would find no answer, and the count below must stay at one.
        FDialogs->Meanwhile(trayDoubleClick);
        TrayDoubleClick();
        QCOMPARE(Count(UnlockPrompt), 1);
        break;
    case LockDuringSaveDialog:
        AddEntry("A", "u", "p");
        SetMasterPassword("pw");
        // Chosen without an extension; the row expects the file as keys/vault.key, so saving has
        // to add it.
        FDialogs->Choose("keys/vault");
        FDialogs->Meanwhile(trayDoubleClick);
        FForm->BFileSave->click();
        QVERIFY(!FForm->Locked()); // not in the middle of the save
        QTRY_VERIFY(FForm->Locked());
        QVERIFY(QDir::current().exists("temp.$$$")); // in the folder the dialog chose
        break;
    case LockDuringProtectedSaveDialog:
        AddEntry("A", "u", "p");
        SetMasterPassword("pw");
        FDialogs->Choose("keys/vault.key", 2); // the type decides the format, whatever the name
        FDialogs->Meanwhile(trayDoubleClick);
        FForm->BFileSave->click();
        QVERIFY(!FForm->Locked());
        QTRY_VERIFY(FForm->Locked());
        // No keys/ in front: choosing the file made its folder the current one, and the lock file
        // lies there too.
        QVERIFY(SealedImage::IsSealed(KeyFile::Read("vault.key")));
        QVERIFY(SealedImage::IsSealed(KeyFile::Read(TLockFile::FileName)));
        break;
    case LockDuringCloseQuestion:
        AddEntry("A", "u", "p");
        SetMasterPassword("pw");
        // Yes to saving, with the double click inside that question; the Save dialog follows
        // because the list has no file yet.
        FDialogs->Answer(mrYes);
        FDialogs->Meanwhile(trayDoubleClick);
        FDialogs->Choose("keys/vault");
        FForm->BExit->click();
        QCOMPARE(FClosed->count(), 1);
        break;
    case LockDuringCardQuestion:
        AddEntry("A", "u", "p");
        SetMasterPassword("pw");
        // Two questions get a Yes: whether to save, then the one about the card. The double click
        // falls into the second, just before the card is written.
        FDialogs->Answer(mrYes);
        FDialogs->Answer(mrYes);
        FDialogs->Meanwhile(trayDoubleClick);
        FForm->BExit->click();
        QCOMPARE(FClosed->count(), 1);
        break;
    case MinimiseDuringAddPrompt:
        // No entry is added first, so the list is empty and B/v/q can come only from the Add that
        // was interrupted.
        SetMasterPassword("pw");
        FDialogs->Type("B");
        FDialogs->Meanwhile([this] { Minimise(); });
        FDialogs->Type("v");
        FDialogs->Type("q");
        FForm->BAdd->click();
        QVERIFY(!FForm->Locked());
        QTRY_VERIFY(FForm->Locked());
        break;
    case ExitDuringSaveDialog:
        AddEntry("A", "u", "p");
        SetMasterPassword("pw");
        FDialogs->Choose("keys/vault");
        FDialogs->Meanwhile([this] { FForm->miExit->Click(); });
        FForm->BFileSave->click();
        QTRY_COMPARE(FClosed->count(), 1);
        QCOMPARE(Count(SaveQuestion), 0); // saved before the close asked anything
        break;
    case EarlierLockFileRestoredFirst:
        KeyFile::Write("keys/temp.$$$", ImageOf({"E", "e", "e"}, "pw"));
        KeyFile::Write("keys/vault.key", ImageOf({"K", "k", "k"}, "pw"));
        LetChangesGo();
        FDialogs->Choose("keys/vault.key");
        FDialogs->Answer(mrYes);
        FDialogs->Type("pw");
        FForm->BFileLoad->click();
        // Index 0 is the Open dialog, as a new window has no changes to ask about; index 1 must be
        // the question that names the earlier lock file.
        QVERIFY(FDialogs->Shown[1].Text.contains("temp.$$$"));
        QVERIFY(FForm->Vault().IsModified()); // never saved
        break;
    case EarlierLockFileKeptWhenLocking: {
        KeyFile::Write("keys/temp.$$$", ImageOf({"E", "e", "e"}, "pw"));
        KeyFile::Write("keys/vault.key", ImageOf({"K", "k", "k"}, "pw"));
        // Set before the load so that the key file opens at once under pw, and the lock that
        // follows has a password to write its file under.
        SetMasterPassword("pw");
        LetChangesGo();
        FDialogs->Choose("keys/vault.key");
        FDialogs->Answer(mrNo);
        FForm->BFileLoad->click();
        QCOMPARE(Rows(FForm->Entries()), QStringList{"K/k/k"});
        FDialogs->Answer(mrOk);
        LockNow();
        // The path stands after the last carriage return of the message: from "text\rPATH" this
        // takes PATH.
        const QString keptAs = FDialogs->Shown.last().Text.section('\r', -1);
        QCOMPARE(RowsOfFile(keptAs, "pw"), QStringList{"E/e/e"});
        QVERIFY(keptAs.endsWith(".key"));
        break;
    }
    case WipeFailsHalfWay: {
        // A password of 300 bytes makes the lock file larger than the 100 bytes allowed below. The
        // wipe overwrites its beginning and then fails, which leaves a file that no longer
        // verifies.
        AddEntry("A", "u", QByteArray(300, 'p'));
        SetMasterPassword("pw");
        LockNow();
        // Set after locking, since the lock file could not be written under it, and in force until
        // the end of this block.
        const TFileSizeLimit limit(100);
        QVERIFY(limit.Set());
        FDialogs->Type("pw");
        FDialogs->Answer(mrOk); // the error
        TrayDoubleClick();
        QCOMPARE(FDialogs->Shown.last().Type, mtError);
        QVERIFY(FDialogs->Shown.last().Text.contains("temp.$$$"));
        // The list is back and not saved: closing asks as usual.
        FDialogs->Answer(mrCancel);
        FForm->BExit->click();
        QCOMPARE(FDialogs->Texts().last(), SaveQuestion);
        break;
    }
    case UseAnywayAtUnlock:
    case RelockAfterUseAnyway:
        AddEntry("A", "u", "p");
        SetMasterPassword("pw");
        LockNow();
        // A wrong password, then No to trying another and Yes to using this one anyway. The window
        // is unlocked with whatever pX makes of the file.
        FDialogs->Type("pX");
        FDialogs->Answer(mrNo);
        FDialogs->Answer(mrYes);
        TrayDoubleClick();
        QVERIFY(!FForm->Locked());
        if (scenario == RelockAfterUseAnyway) {
            FDialogs->Answer(mrOk); // where the good copy is kept
            LockNow();
            const QString keptAs = FDialogs->Shown.last().Text.section('\r', -1);
            QCOMPARE(RowsOfFile(keptAs, "pw"), QStringList{"A/u/p"});
        }
        break;
    case CardFirstLoadPasswordAtRetry: {
        const QByteArray image = ImageOf({"A", "u", "S3cret!pw"}, "k");
        // A condition of the test, not a result: with another last byte the load would not show
        // whether the image's end is kept apart from the fill. The cast matters where char is
        // signed: 0xF0 would be -16 there and pass the comparison.
        QVERIFY(static_cast<unsigned char>(image.back()) <= 0x20); // its end looks like the card's fill
        QVERIFY(VirtualCardStore::Write("mine", reinterpret_cast<const unsigned char*>(image.constData()),
                                        static_cast<std::size_t>(image.size())));
        LetChangesGo();
        FDialogs->Answer(mrYes);
        // Typed twice because the retry asks for the password and then for its repetition.
        FDialogs->Type("k");
        FDialogs->Type("k");
        FForm->BCardLoad->click();
        break;
    }
    case KeyFileRightPasswordAtRetry:
        KeyFile::Write("keys/vault.key", ImageOf({"K", "k", "k"}, "pw"));
        SetMasterPassword("wrong");
        LetChangesGo();
        FDialogs->Choose("keys/vault.key");
        FDialogs->Answer(mrYes);
        FDialogs->Type("pw");
        FDialogs->Type("pw");
        FForm->BFileLoad->click();
        // The last dialog is the repetition, so the retry prompt itself is the one before it.
        QCOMPARE(FDialogs->Shown.at(FDialogs->Shown.size() - 2).Text, TMainForm::RetryPrompt);
        break;
    case SessionEndDuringAddPrompt:
        AddEntry("A", "u", "p");
        SetMasterPassword("pw");
        FDialogs->Type("B");
        FDialogs->Meanwhile([this] { SessionEnds(); });
        FDialogs->Type("v");
        FDialogs->Type("q");
        FForm->BAdd->click();
        break;
    case SessionEndWhileALoadTriesAnotherPassword:
        KeyFile::Write("keys/vault.key", ImageOf({"K", "k", "k"}, "other"));
        AddEntry("O", "o", "o");
        SetMasterPassword("pw");
        LetChangesGo();
        FDialogs->Choose("keys/vault.key");
        FDialogs->Answer(mrYes);
        FDialogs->Type("guess");
        FDialogs->Type("guess");
        FDialogs->Answer(mrNo); // "guess" does not open it either; meanwhile the session ends
        FDialogs->Meanwhile([this] { SessionEnds(); });
        // Declines to use the password anyway, so the load ends without taking anything and the
        // window keeps O/o/o under pw.
        FDialogs->Answer(mrNo);
        FForm->BFileLoad->click();
        QCOMPARE(FDialogs->Shown.at(FDialogs->Shown.size() - 2).Text, TMainForm::NotVerifiedQuestion);
        break;
    case SessionEndWhileAnEarlierLockFileWaits: {
        KeyFile::Write("keys/temp.$$$", ImageOf({"E", "e", "e"}, "pw"));
        KeyFile::Write("keys/vault.key", ImageOf({"K", "k", "k"}, "pw"));
        AddEntry("A", "u", "p");
        SetMasterPassword("pw");
        LetChangesGo();
        FDialogs->Choose("keys/vault.key");
        FDialogs->Answer(mrYes);
        FDialogs->Cancel(); // the earlier run's password; meanwhile the session ends
        FDialogs->Meanwhile([this] { SessionEnds(); });
        // For the message that follows the cancelled prompt; it is the last dialog shown, which
        // puts the unlock prompt at size - 2 below.
        FDialogs->Answer(mrOk);
        FForm->BFileLoad->click();
        QCOMPARE(FDialogs->Shown.at(FDialogs->Shown.size() - 2).Text, UnlockPrompt);
        // The earlier run's list is kept under a name of its own beside it, in the key file's folder.
        const QStringList kept = QDir("keys").entryList({"temp-*.key"});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(RowsOfFile("keys/" + kept.first(), "pw"), QStringList{"E/e/e"});
        break;
    }
    }
}

// Makes a QApplication, which the window and its buttons need.
QTEST_MAIN(TestInterleavings)
#include "TestInterleavings.moc"
