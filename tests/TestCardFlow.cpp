#include "Application.h"
#include "DigestEngine.h"
#include "EntryNotation.h"
#include "KeyFile.h"
#include "MemoryScan.h"
#include "Menus.h"
#include "ProgressBar.h"
#include "ReaderFixture.h"
#include "RecordingShell.h"
#include "SCardC32.h"
#include "ScriptedDialogs.h"
#include "ScriptedVaultHost.h"
#include "SysUtils.h"
#include "TimedLabel.h"
#include "Timer.h"
#include "UMain.h"
#include "UProgress.h"
#include "Vault.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <climits>
#include <memory>

using namespace EntryNotation;

namespace {

// Counts how often a window was shown: a modal showing may open and close within one turn of a test's wait.
class TShowCounter : public QObject {
public:
    int Shows = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++Shows;
        return false;
    }
};

// A key file of one entry under a password, as another run would have written it.
QByteArray KeyFileOf(const QList<QByteArray>& fields, const QByteArray& password, TVault::TFormat format)
{
    TListItems list;
    TScriptedVaultHost host;
    TVault vault(list, host);
    Fill(list, fields);
    vault.SetMasterPassword(password);
    return vault.BuildKeyFile(format);
}

QColor Lamp(TMainForm& form)
{
    return form.ECardStatus->palette().color(QPalette::Active, QPalette::Base);
}

} // namespace

// The main window with a card: our reader library and its virtual terminal, notifications through the event loop,
// the progress window shown modally while they come.
class TestCardFlow : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void aCardAsAUserUsesIt();
    void imageThatDoesNotFit();
    void passwordTriedInVainIsNotKept();
    void cardPulledWhileAListComesIn_data();
    void cardPulledWhileAListComesIn();
    void afterACardLoadTheKeyFileIsAnotherList();
    void afterAKeyFileLoadTheCardIsAnotherList();
    void listWhoseEndWouldBeCutIsNotPutOnTheCard();
    void cardPulledWhileTheLoadAsksToSave();
    void cardChangedSinceItWasSeen_data();
    void cardChangedSinceItWasSeen();
    void aProtectedListIsNotPutOnTheCardUnasked_data();
    void aProtectedListIsNotPutOnTheCardUnasked();
    void closeQuestionOffersTheCard_data();
    void closeQuestionOffersTheCard();
    void transferReportedDoneAtOnceStillCloses();
    void cardEvents_data();
    void cardEvents();
    void terminalSearch_data();
    void terminalSearch();
    void readerSelectionMenu();
    void cardWithoutAUsableSize_data();
    void cardWithoutAUsableSize();
    void cardGoneAroundItsWrite_data();
    void cardGoneAroundItsWrite();
    void cardImageLeavesNoCopy_data();
    void cardImageLeavesNoCopy();

private:
    void Start(const QString& library = READER_LIBRARY);
    // Our reader library with a new card "mine" in the terminal, ready.
    void StartWithACard();
    // The scripted reader library, kept loaded, that gives the card's information as the command "Card,Info," asks.
    void ScriptCardInfo(const QByteArray& cardInfo);
    // What the scripted library answers to a command: the bytes and the result given.
    void ScriptAnswer(const char* command, const QByteArray& bytes, int32_t result);
    void AddEntry(const QByteArray& account, const QByteArray& username, const QByteArray& password);
    // Before a load: unsaved changes are let go, the answer No to the question whether to save them first.
    void LetChangesGo()
    {
        if (FForm->Vault().IsModified())
            FDialogs->Answer(mrNo);
    }
    void Post(WPARAM code, LPARAM lParam);

    TApplication FApplication;
    std::unique_ptr<TReaderFixture> FFixture;
    TRecordingShell FShell;
    std::unique_ptr<TScriptedDialogs> FDialogs;
    std::unique_ptr<TMainForm> FForm;
    std::unique_ptr<TProgressForm> FProgress;
    TShowCounter FProgressShown;
};

void TestCardFlow::Start(const QString& library)
{
    FShell.Available = true;
    if (!FFixture)
        FFixture = std::make_unique<TReaderFixture>(library);
    FDialogs = std::make_unique<TScriptedDialogs>();
    FForm = std::make_unique<TMainForm>();
    FProgress = std::make_unique<TProgressForm>(FForm.get());
    ProgressForm = FProgress.get();
    FProgressShown.Shows = 0;
    FProgress->installEventFilter(&FProgressShown);
    FForm->show();
}

void TestCardFlow::StartWithACard()
{
    FFixture = std::make_unique<TReaderFixture>(READER_LIBRARY);
    TReaderFixture::InsertNewCard("mine");
    Start();
    QTRY_VERIFY(FForm->BCardLoad->isEnabled());
}

void TestCardFlow::ScriptCardInfo(const QByteArray& cardInfo)
{
    FFixture = std::make_unique<TReaderFixture>(SCRIPTED_READER);
    FFixture->KeepLoaded();
    ScriptAnswer("Card,Info,", cardInfo, 0);
}

void TestCardFlow::ScriptAnswer(const char* command, const QByteArray& bytes, int32_t result)
{
    using TScriptAnswer = void (*)(const char*, const char*, int32_t, int32_t, int32_t);
    FFixture->Find<TScriptAnswer>("ScriptAnswer")(command, bytes.constData(), int32_t(bytes.size()), result, INT32_MIN);
}

void TestCardFlow::cleanup()
{
    ProgressForm = nullptr;
    FProgress.reset();
    FForm.reset();
    if (FDialogs)
        QVERIFY2(FDialogs->Answers.isEmpty(), "the script holds answers to dialogs that were never shown");
    FDialogs.reset();
    FFixture.reset();
}

void TestCardFlow::AddEntry(const QByteArray& account, const QByteArray& username, const QByteArray& password)
{
    if (FForm->Vault().MasterPassword().isEmpty())
        FDialogs->TypeNewMasterPassword(TScriptedDialogs::FirstMasterPassword);
    FDialogs->Type(account);
    FDialogs->Type(username);
    FDialogs->Type(password);
    FForm->AddClick(FForm->BAdd);
}

void TestCardFlow::Post(WPARAM code, LPARAM lParam)
{
    PostMessageA(FForm->SmartCard->WindowHandle(), TSmartCard::WM_SCARDNOTIFY, code, lParam);
}

// Save the list to a card, take the card out and put it back, load the list from it.
void TestCardFlow::aCardAsAUserUsesIt()
{
    FFixture = std::make_unique<TReaderFixture>(READER_LIBRARY);
    TReaderFixture::InsertNewCard("mine");
    Start();
    QVERIFY(FForm->SmartCard->Active());
    QVERIFY(FForm->ECardStatus->isVisible());
    QTRY_COMPARE(FForm->TStatus->Caption(), QByteArray("SmartCard ready..."));
    QCOMPARE(Lamp(*FForm), TMainForm::clLime);
    QVERIFY(FForm->BCardLoad->isEnabled() && FForm->BCardSave->isEnabled());
    QCOMPARE(FForm->SizeBar->Max(), 8192);
    QCOMPARE(FForm->SizeBar->Position(), 18);
    QCOMPARE(FForm->SizeBar->Hint(), QStringLiteral("[18/8192]"));

    AddEntry("Mail", "anna", "x7");
    AddEntry("Bank", "bob", "s3cret");
    const QByteArray image = FForm->Vault().BuildVaultImage();
    QCOMPARE(FForm->SizeBar->Hint(), QStringLiteral("[%1/8192]").arg(image.size()));
    FForm->BCardSave->click();
    QCOMPARE(FForm->TStatus->Caption(), QByteArray("SmartCard ready..."));
    QVERIFY(!FForm->Vault().IsModified());
    const auto card = VirtualCardStore::Read("mine");
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(card->data()), qsizetype(card->size())),
             image + QByteArray(8192 - image.size(), '\0'));
    // The transfer's progress opens the progress window, which closes itself after 100.
    QTRY_COMPARE(FProgressShown.Shows, 1);
    QTRY_VERIFY(!FProgress->isVisible());
    QCOMPARE(FProgress->ProgressBar->Position(), 100);

    VirtualCardStore::Remove();
    QTRY_COMPARE(FForm->TStatus->Caption(), QByteArray("Waiting for SmartCard"));
    QCOMPARE(Lamp(*FForm), TMainForm::clYellow);
    QVERIFY(!FForm->BCardLoad->isEnabled() && !FForm->BCardSave->isEnabled());
    QCOMPARE(FForm->SizeBar->Max(), 2147483647);
    VirtualCardStore::Insert("mine");
    QTRY_COMPARE(FForm->TStatus->Caption(), QByteArray("SmartCard ready..."));

    FForm->ClearClick(FForm.get());
    LetChangesGo();
    FForm->BCardLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList({"Bank/bob/s3cret", "Mail/anna/x7"}));
    QVERIFY(!FForm->Vault().IsModified());
    QCOMPARE(FForm->TStatus->Caption(), QByteArray("SmartCard ready..."));
    QTRY_COMPARE(FProgressShown.Shows, 2);
    QTRY_VERIFY(!FProgress->isVisible());
}

// A password tried on a card's list that still does not open belongs to the card: the list in the window stays under
// the master password it had.
void TestCardFlow::passwordTriedInVainIsNotKept()
{
    FFixture = std::make_unique<TReaderFixture>(READER_LIBRARY);
    TReaderFixture::InsertNewCard("theirs");
    Start();
    QTRY_VERIFY(FForm->BCardLoad->isEnabled());
    const auto setMasterPassword = [this](const QByteArray& password) {
        FDialogs->Type(FForm->Vault().MasterPassword().toByteArray());
        FDialogs->Type(password);
        FDialogs->Type(password);
        FDialogs->Answer(mrOk);
        FForm->BMasterpwdClick(FForm->BMasterpwd);
    };
    setMasterPassword("theirs");
    AddEntry("A", "u", "p");
    FForm->BCardSave->click();
    FForm->ClearClick(FForm.get());
    setMasterPassword("mine");
    AddEntry("Old", "o", "o");

    LetChangesGo();
    FDialogs->Answer(mrYes);
    FDialogs->Type("guess");
    FDialogs->Type("guess");
    FDialogs->Answer(mrNo);
    FDialogs->Answer(mrNo);
    FForm->BCardLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList{"Old/o/o"});
    QCOMPARE(FForm->Vault().MasterPassword().toByteArray(), QByteArray("mine"));
    QVERIFY(FForm->Vault().IsModified()); // nothing was loaded: the list is as unsaved as before
}

void TestCardFlow::cardPulledWhileAListComesIn_data()
{
    QTest::addColumn<QString>("from");
    QTest::newRow("a key file") << "key";
    QTest::newRow("a protected key file") << "tkey";
    QTest::newRow("the lock file, at the unlock") << "lock";
}

// The card is taken out while a list comes in from a file, and the window has not heard of it yet: the size gauge
// finds no card and says so. The list must come in all the same, under the master password it opened with, and the
// window must be open: a list left in a locked window, or kept under the password from before, would go into the next
// lock file under a password the user never gave it.
void TestCardFlow::cardPulledWhileAListComesIn()
{
    QFETCH(QString, from);
    StartWithACard();
    const auto pullTheCard = [] { VirtualCardStore::Remove(); };
    if (from == "lock") {
        FDialogs->Type("");
        FDialogs->Type("pw");
        FDialogs->Type("pw");
        FDialogs->Answer(mrOk);
        FForm->BMasterpwdClick(FForm->BMasterpwd);
        AddEntry("Bank", "bob", "s3cret");
        FForm->ChangeWindowClick(FForm.get());
        QVERIFY(FForm->Locked());
        FDialogs->Type("pw");
        FDialogs->Meanwhile(pullTheCard);
        FDialogs->Answer(mrOk); // the gauge's error
        FForm->miChangeWindow->Click();
    } else {
        const auto format = from == "key" ? TVault::TFormat::Compatible : TVault::TFormat::Protected;
        KeyFile::Write("vault.key", KeyFileOf({"Bank", "bob", "s3cret"}, "pw", format));
        LetChangesGo();
        FDialogs->Choose("vault.key");
        FDialogs->Answer(mrYes); // another master password
        FDialogs->Type("pw");
        FDialogs->Type("pw");
        FDialogs->Meanwhile(pullTheCard);
        FDialogs->Answer(mrOk); // the gauge's error
        FForm->BFileLoad->click();
    }
    QCOMPARE(FDialogs->Shown.last().Type, mtError);
    QVERIFY(!FForm->Locked());
    QVERIFY(FForm->isVisible());
    QCOMPARE(Rows(FForm->Entries()), QStringList{"Bank/bob/s3cret"});
    QCOMPARE(FForm->Vault().MasterPassword().toByteArray(), QByteArray("pw"));
    if (from != "lock")
        QVERIFY(!FForm->Vault().IsModified()); // loaded: its snapshot is taken
    QTRY_COMPARE(FForm->TStatus->Caption(), QByteArray("Waiting for SmartCard"));
}

// The list loaded from the card is not the one of the key file saved before, which the Save dialog offers again: a
// save there would lose that file's entries unasked.
void TestCardFlow::afterACardLoadTheKeyFileIsAnotherList()
{
    StartWithACard();
    AddEntry("Card", "c", "c");
    FForm->BCardSave->click();
    FForm->ClearClick(FForm.get());
    AddEntry("Personal", "p", "p");
    const QString keyFile = QDir::current().absoluteFilePath("k.key");
    FDialogs->Choose(keyFile);
    FForm->BFileSave->click();
    const QByteArray personal = KeyFile::Read(keyFile);

    LetChangesGo();
    FForm->BCardLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList{"Card/c/c"});
    FDialogs->Choose(keyFile);
    FDialogs->Answer(mrNo);
    FForm->BFileSave->click();
    QCOMPARE(FDialogs->Shown.last().Text, TMainForm::OtherFileQuestion.arg(keyFile));
    QCOMPARE(KeyFile::Read(keyFile), personal);
    QTRY_VERIFY(!FProgress->isVisible());
}

// The mirror of the case above: the card holds the list this window wrote there; once a key file's list is in the
// window, a save to the card (or the close question's "on the card?") would lose the card's list unasked.
void TestCardFlow::afterAKeyFileLoadTheCardIsAnotherList()
{
    StartWithACard();
    AddEntry("Card", "c", "c");
    FForm->BCardSave->click();
    const auto cardBefore = VirtualCardStore::Read("mine");
    KeyFile::Write("other.key",
                   KeyFileOf({"Other", "o", "o"}, TScriptedDialogs::FirstMasterPassword, TVault::TFormat::Compatible));
    LetChangesGo();
    FDialogs->Choose("other.key");
    FForm->BFileLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList{"Other/o/o"});
    AddEntry("More", "m", "m");
    FDialogs->Answer(mrNo);
    FForm->BCardSave->click();
    QCOMPARE(FDialogs->Shown.last().Text, TMainForm::CardNotSeenQuestion);
    QVERIFY(VirtualCardStore::Read("mine") == cardBefore);
    QVERIFY(FForm->Vault().IsModified());
    QTRY_VERIFY(!FProgress->isVisible());
}

// The card's text drops blanks and control characters at its end, as a key file's does: the list would come back
// from the card changed, so the card is left as it is, and the window names the entry.
void TestCardFlow::listWhoseEndWouldBeCutIsNotPutOnTheCard()
{
    StartWithACard();
    const auto cardBefore = VirtualCardStore::Read("mine");
    AddEntry("A", "u", "p");
    AddEntry("Z", "u ", "");
    FDialogs->Answer(mrOk);
    FForm->BCardSave->click();
    QCOMPARE(FDialogs->Shown.last().Text, TMainForm::FieldEndNotKeptMessage.arg("Username", "Z"));
    QVERIFY(VirtualCardStore::Read("mine") == cardBefore);
    QVERIFY(FForm->Vault().IsModified());
}

// Load from Card asks first whether to save the unsaved changes; the card taken out meanwhile leaves nothing to load.
void TestCardFlow::cardPulledWhileTheLoadAsksToSave()
{
    StartWithACard();
    AddEntry("Card", "c", "c");
    FForm->BCardSave->click();
    AddEntry("Unsaved", "u", "u");
    FDialogs->Answer(mrNo);
    FDialogs->Meanwhile([this] {
        VirtualCardStore::Remove();
        QTRY_VERIFY(!FForm->BCardLoad->isEnabled());
    });
    FForm->BCardLoad->click();
    QCOMPARE(FDialogs->Shown.last().Text, QStringLiteral("Sollen Änderungen gespeichert werden?"));
    QCOMPARE(Rows(FForm->Entries()), QStringList({"Card/c/c", "Unsaved/u/u"}));
    QCOMPARE(FForm->TStatus->Caption(), QByteArray("Waiting for SmartCard"));
    QTRY_VERIFY(!FProgress->isVisible());
}

void TestCardFlow::cardChangedSinceItWasSeen_data()
{
    QTest::addColumn<QString>("seen");   // how this window saw the card: saved, loaded, never
    QTest::addColumn<QString>("change"); // what happened to the card since
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<bool>("written");
    QTest::newRow("saved, then another window saved to it: kept") << "saved"
                                                                  << "saved over" << QList<int>{mrNo} << false;
    QTest::newRow("saved, then another window saved to it: overwritten") << "saved"
                                                                         << "saved over" << QList<int>{mrYes} << true;
    QTest::newRow("loaded, then another card put in: kept") << "loaded"
                                                            << "swapped" << QList<int>{mrNo} << false;
    QTest::newRow("never seen here, a list on it: kept") << "never"
                                                         << "saved over" << QList<int>{mrNo} << false;
    QTest::newRow("never seen here, a new card: no question") << "never"
                                                              << "new card" << QList<int>{} << true;
    // Only a card whose every byte is alike is new: one byte of a list after a first zero byte makes it a used one.
    QTest::newRow("never seen here, used though it starts with a zero byte: kept")
        << "never"
        << "zero byte first" << QList<int>{mrNo} << false;
    // A new card where this window saw its list: the list may be on a card in another reader, which the library went
    // over to when the user's card was pulled.
    QTest::newRow("saved, then a new card put in: kept") << "saved"
                                                         << "new card" << QList<int>{mrNo} << false;
    QTest::newRow("loaded, then a new card put in: written when told") << "loaded"
                                                                       << "new card" << QList<int>{mrYes} << true;
    QTest::newRow("saved, unchanged: no question") << "saved"
                                                   << "nothing" << QList<int>{} << true;
    // Yes to the card that was in; another is in by then, and it is asked about again.
    QTest::newRow("swapped while the question is open: asked again")
        << "saved"
        << "saved over, then swapped" << QList<int>{mrYes, mrNo} << false;
}

// Two windows on one card, or another card in the reader: the save must not write over a list this window never saw
// there without asking. The card is read before it is written; No (the default) leaves the card and the list
// unsaved.
void TestCardFlow::cardChangedSinceItWasSeen()
{
    QFETCH(QString, seen);
    QFETCH(QString, change);
    QFETCH(QList<int>, answers);
    QFETCH(bool, written);
    StartWithACard();
    AddEntry("Mine", "m", "m");
    if (seen != "never")
        FForm->BCardSave->click();
    if (seen == "loaded")
        FForm->BCardLoad->click();       // nothing unsaved: no question
    QCOMPARE(FDialogs->Shown.size(), 5); // the Add prompts only, the master password's two among them

    const auto cardHolding = [](const std::string& card, const QByteArray& account) {
        TListItems list;
        Fill(list, {account, "o", "o"});
        TScriptedVaultHost host;
        TVault vault(list, host);
        QByteArray image = vault.BuildVaultImage();
        image.append(QByteArray(8192 - image.size(), '\0'));
        QVERIFY(VirtualCardStore::Write(card, reinterpret_cast<const unsigned char*>(image.constData()), 8192));
    };
    const auto swapTo = [&](const std::string& card, const QByteArray& account) {
        VirtualCardStore::Remove();
        TReaderFixture::InsertNewCard(card);
        if (!account.isEmpty())
            cardHolding(card, account);
    };
    std::string inTheEnd = "mine";
    if (change == "saved over" || change == "saved over, then swapped")
        cardHolding("mine", "Other");
    else if (change == "swapped")
        swapTo(inTheEnd = "other", "Other");
    else if (change == "new card")
        swapTo(inTheEnd = "new", QByteArray());
    else if (change == "zero byte first") {
        QByteArray memory(8192, '\0');
        memory[1] = 'x';
        QVERIFY(VirtualCardStore::Write("mine", reinterpret_cast<const unsigned char*>(memory.constData()), 8192));
    }
    const auto before = VirtualCardStore::Read(inTheEnd);

    AddEntry("Shop", "s", "s");
    for (const int answer : answers) {
        FDialogs->Answer(TModalResult(answer));
        if (change == "saved over, then swapped" && FDialogs->Answers.size() == 1)
            FDialogs->Meanwhile([&] { swapTo(inTheEnd = "third", "Third"); });
    }
    const qsizetype shown = FDialogs->Shown.size();
    FForm->BCardSave->click();
    QCOMPARE(FDialogs->Shown.size(), shown + answers.size());
    for (qsizetype i = shown; i < FDialogs->Shown.size(); ++i) {
        QCOMPARE(FDialogs->Shown.at(i).Text, change == "new card" ? TMainForm::CardEmptySinceSeenQuestion
                                             : seen == "never"    ? TMainForm::CardNotSeenQuestion
                                                                  : TMainForm::CardChangedSinceSeenQuestion);
        QCOMPARE(FDialogs->Shown.at(i).DefaultButton, TMsgDlgButtons(mbNo));
    }
    const auto after = VirtualCardStore::Read(inTheEnd);
    QVERIFY(after);
    QCOMPARE(FForm->Vault().IsModified(), !written);
    const QByteArray image = FForm->Vault().BuildVaultImage();
    const QByteArray held(reinterpret_cast<const char*>(after->data()), qsizetype(image.size()));
    if (written)
        QCOMPARE(held, image);
    else if (change == "saved over, then swapped")
        QVERIFY(held != image); // the card swapped in keeps its own
    else
        QVERIFY(after == before);
    QTRY_VERIFY(!FProgress->isVisible());
}

void TestCardFlow::aProtectedListIsNotPutOnTheCardUnasked_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("kept off the card") << int(mrNo);
    QTest::newRow("put on the card") << int(mrYes);
    QTest::newRow("the question closed unanswered: kept off the card") << int(mrCancel);
}

// The card holds the compatible format only, from which the master password can be read back; the same password
// opens the protected key file the list came from.
void TestCardFlow::aProtectedListIsNotPutOnTheCardUnasked()
{
    QFETCH(int, answer);
    StartWithACard();
    KeyFile::Write("vault.tkey", KeyFileOf({"Bank", "bob", "s3cret"}, "pw", TVault::TFormat::Protected));
    LetChangesGo();
    FDialogs->Choose("vault.tkey");
    FDialogs->Answer(mrYes); // another master password
    FDialogs->Type("pw");
    FDialogs->Type("pw");
    FForm->BFileLoad->click();
    QCOMPARE(FForm->Vault().Format(), TVault::TFormat::Protected);
    AddEntry("Shop", "s", "s");

    const qsizetype shown = FDialogs->Shown.size();
    FDialogs->Answer(TModalResult(answer));
    FForm->BCardSave->click();
    QCOMPARE(FDialogs->Shown.size(), shown + 1);
    QCOMPARE(FDialogs->Shown.last().Text, TMainForm::WeakCardFormatQuestion);
    QCOMPARE(FDialogs->Shown.last().Type, mtWarning);
    QCOMPARE(FDialogs->Shown.last().DefaultButton, TMsgDlgButtons(mbNo));
    const auto card = VirtualCardStore::Read("mine");
    QCOMPARE(card->front() != 0, answer == mrYes);
    QCOMPARE(FForm->Vault().IsModified(), answer != mrYes);
    QTRY_VERIFY(!FProgress->isVisible());
}

void TestCardFlow::imageThatDoesNotFit()
{
    FFixture = std::make_unique<TReaderFixture>(READER_LIBRARY);
    TReaderFixture::InsertNewCard("small", 32);
    Start();
    QTRY_VERIFY(FForm->BCardSave->isEnabled());
    AddEntry("A long account name", "someone", "a password");
    QVERIFY(FForm->SizeBar->Hint().endsWith("/32]"));
    QCOMPARE(FForm->SizeBar->Position(), 32); // full
    FDialogs->Answer(mrOk);
    FForm->BCardSave->click();
    QCOMPARE(FDialogs->Shown.last().Text, QStringLiteral("Not enought space available on\rthis SmartCard!"));
    QCOMPARE(FDialogs->Shown.last().Type, mtError);
    QCOMPARE(*VirtualCardStore::Read("small"), TCardBytes(32, 0));
    QCOMPARE(FForm->TStatus->Caption(), QByteArray("SmartCard ready..."));
}

void TestCardFlow::closeQuestionOffersTheCard_data()
{
    QTest::addColumn<QList<TModalResult>>("answers");
    QTest::addColumn<bool>("cardWritten");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Yes, Yes: the card") << QList<TModalResult>{mrYes, mrYes} << true << true;
    QTest::newRow("Yes, No: a key file, dialog cancelled") << QList<TModalResult>{mrYes, mrNo} << false << false;
    QTest::newRow("Yes, Cancel") << QList<TModalResult>{mrYes, mrCancel} << false << false;
}

void TestCardFlow::closeQuestionOffersTheCard()
{
    QFETCH(QList<TModalResult>, answers);
    QFETCH(bool, cardWritten);
    QFETCH(bool, closes);
    FFixture = std::make_unique<TReaderFixture>(READER_LIBRARY);
    TReaderFixture::InsertNewCard("closing");
    Start();
    QTRY_VERIFY(FForm->BCardSave->isEnabled());
    AddEntry("A", "u", "p");
    for (TModalResult answer : answers)
        FDialogs->Answer(answer);
    if (answers.last() == mrNo)
        FDialogs->Cancel();
    FForm->close();
    QCOMPARE(FDialogs->Texts().mid(2 + 3, 2), QStringList({"Sollen Änderungen gespeichert werden?",
                                                           "Sollen die Daten auf SmartCard\rgespeichert werden?"}));
    QCOMPARE(FForm->isVisible(), !closes);
    QCOMPARE(VirtualCardStore::Read("closing")->front() != 0, cardWritten);
}

void TestCardFlow::transferReportedDoneAtOnceStillCloses()
{
    Start();
    Post(200, LPARAM(100) << 16);
    QTRY_COMPARE(FProgressShown.Shows, 1);
    QTRY_VERIFY(!FProgress->isVisible());
    QVERIFY(!FProgress->CloseTimer->Running());
}

void TestCardFlow::cardEvents_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("blink");
    QTest::addColumn<bool>("buttons");

    QTest::newRow("wait") << 110 << QByteArray("Waiting for SmartCard") << TMainForm::clYellow << false << false;
    QTest::newRow("detect") << 120 << QByteArray("Detecting SmartCard") << TMainForm::clYellow << true << false;
    QTest::newRow("invalid") << 130 << QByteArray("Invalid SmartCard!") << TMainForm::clRed << true << false;
    QTest::newRow("valid") << 140 << QByteArray("SmartCard ready...") << TMainForm::clLime << false << true;
    QTest::newRow("active") << 150 << QByteArray("SmartCard ready...") << TMainForm::clLime << false << true;
    QTest::newRow("lock") << 160 << QByteArray("SmartCard locked!") << TMainForm::clYellow << false << false;
    QTest::newRow("terminal error") << 100 << QByteArray("Terminal not found!") << TMainForm::clRed << false << false;
}

void TestCardFlow::cardEvents()
{
    QFETCH(int, code);
    QFETCH(QByteArray, text);
    QFETCH(QColor, colour);
    QFETCH(bool, blink);
    QFETCH(bool, buttons);
    FFixture = std::make_unique<TReaderFixture>(READER_LIBRARY);
    TReaderFixture::InsertNewCard("events"); // a valid card, so that enabled card buttons find their size
    Start();
    QTRY_COMPARE(FForm->TStatus->Caption(), QByteArray("SmartCard ready..."));
    FForm->ShowStatus("x", "x", TMainForm::clBlue, false, false);
    Post(WPARAM(code), 0);
    QTRY_COMPARE(FForm->TStatus->Caption(), text);
    QCOMPARE(FForm->TStatus->toolTip(), QString::fromLatin1(text));
    QCOMPARE(FForm->ECardStatus->palette().color(QPalette::Disabled, QPalette::Base), colour);
    QCOMPARE(FForm->StatusTimer->Running(), blink);
    QCOMPARE(FForm->BCardLoad->isEnabled(), buttons);
    QCOMPARE(FForm->BCardSave->isEnabled(), buttons);
}

void TestCardFlow::terminalSearch_data()
{
    QTest::addColumn<QList<int>>("progress");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("blinkingAtEnd");
    QTest::addColumn<bool>("barShownAtEnd");

    QTest::newRow("not found") << QList<int>{0, 50, 100, 255} << QStringList{"Terminal not found!"} << false << false;
    QTest::newRow("found at 254 while the bar is full")
        << QList<int>{0, 50, 100, 254} << QStringList{"Terminal found!"} << false << false;
    QTest::newRow("found right after 50") << QList<int>{0, 50, 254} << QStringList{} << true << true;
}

void TestCardFlow::terminalSearch()
{
    QFETCH(QList<int>, progress);
    QFETCH(QStringList, boxes);
    QFETCH(bool, blinkingAtEnd);
    QFETCH(bool, barShownAtEnd);
    Start();
    // The library tells the empty terminal from its own thread; the search comes after that.
    QTRY_COMPARE(FForm->TStatus->Caption(), QByteArray("Waiting for SmartCard"));
    for (int i = 0; i < boxes.size(); ++i)
        FDialogs->Answer(mrOk);
    for (int value : progress)
        Post(301, LPARAM(2) << 16 | LPARAM(value) << 24);
    QTRY_COMPARE(FForm->StatusProgress->Position(), std::min(progress.last(), 100));
    QTest::qWait(20);
    QCOMPARE(FDialogs->Texts(), boxes);
    QCOMPARE(FForm->TStatus->Caption(), QByteArray("Searching Terminal..."));
    QCOMPARE(FForm->TStatus->toolTip(), QStringLiteral("Searching Terminal... [2]"));
    QCOMPARE(FForm->StatusTimer->Running(), blinkingAtEnd);
    QCOMPARE(FForm->StatusProgress->isVisibleTo(FForm.get()), barShownAtEnd);
}

void TestCardFlow::readerSelectionMenu()
{
    Start();
    TMenuItem* items = FForm->pmConfig->Items();
    QStringList captions;
    for (qsizetype i = 0; i < items->Count(); ++i)
        captions.append(QString::fromLatin1(items->Items(i)->Caption()));
    QCOMPARE(captions,
             QStringList({"COM1", "COM2", "COM3", "COM4", "-", "Autoselect", "-", "Tresorix virtual card terminal"}));
    FForm->pmConfig->OnPopup(FForm->pmConfig);
    QVERIFY(items->Items(5)->Checked());
    QVERIFY(!items->Items(7)->Checked());
}

void TestCardFlow::cardWithoutAUsableSize_data()
{
    QTest::addColumn<QByteArray>("cardInfo");
    QTest::addColumn<QString>("message");
    QTest::newRow("no MemSize") << QByteArray("Name=x\r") << "'' ist kein gültiger Integerwert";
    QTest::newRow("MemSize no number") << QByteArray("MemSize=abc\r") << "'abc' ist kein gültiger Integerwert";
}

// The card reports itself valid but its information has no size to read: the conversion error reaches the error
// box, and the card buttons are on without a gauge.
void TestCardFlow::cardWithoutAUsableSize()
{
    QFETCH(QByteArray, cardInfo);
    QFETCH(QString, message);
    ScriptCardInfo(cardInfo);
    Start();
    QVERIFY(FForm->SmartCard->Active());
    FDialogs->Answer(mrOk);
    Post(140, 0);
    QTRY_COMPARE(FDialogs->Shown.size(), 1);
    QCOMPARE(FDialogs->Shown.last().Text, message);
    QVERIFY(FForm->BCardLoad->isEnabled());
    LetChangesGo();
    FDialogs->Answer(mrOk);
    FForm->BCardLoad->click(); // the load ends at the same error before anything changes
    QCOMPARE(FDialogs->Shown.last().Text, message);
}

void TestCardFlow::cardGoneAroundItsWrite_data()
{
    QTest::addColumn<bool>("duringTheWrite");
    QTest::newRow("right after its write: saved") << false;
    QTest::newRow("during its write: still unsaved") << true;
}

// The card stops answering the moment its write is done, before the window asks it for its size again: the list is on
// the card, so the window counts it as saved, and the gauge's error is told all the same. A list that still counted
// as unsaved would be offered for saving again at the close, with a card that may hold another list by then. A card
// that stops answering during the write may hold anything: the list stays unsaved, and closing asks to save it.
void TestCardFlow::cardGoneAroundItsWrite()
{
    QFETCH(bool, duringTheWrite);
    ScriptCardInfo("MemSize=256\r");
    using TScriptAnswerAfter = void (*)(const char*, const char*, const char*, int32_t, int32_t, int32_t);
    if (duringTheWrite)
        ScriptAnswer("Card,MemWrite,0,256", {}, 5);
    else
        FFixture->Find<TScriptAnswerAfter>("ScriptAnswerAfter")("Card,MemWrite,", "Card,Info,", "", 0, 5, INT32_MIN);
    Start();
    Post(140, 0);
    QTRY_VERIFY(FForm->BCardSave->isEnabled());
    AddEntry("Bank", "bob", "s3cret");
    FDialogs->Answer(mrOk); // the error
    FForm->BCardSave->click();
    QCOMPARE(FDialogs->Shown.last().Type, mtError);
    QVERIFY(QByteArray(FFixture->Find<const char* (*)()>("ScriptLog")()).contains("Card,MemWrite,0,256\n"));
    QCOMPARE(FForm->Vault().IsModified(), duringTheWrite);
}

void TestCardFlow::cardImageLeavesNoCopy_data()
{
    QTest::addColumn<bool>("load");
    QTest::newRow("saved to the card") << false;
    QTest::newRow("loaded from the card") << true;
}

// The card holds the compatible image, which gives the master password away to whoever has it: once written or read,
// no copy of it stays in memory, freed memory included.
void TestCardFlow::cardImageLeavesNoCopy()
{
    QFETCH(bool, load);
    StartWithACard();
    // A list of the row's own: the same list scrambles the same, and no row may find another's copy.
    const QByteArray username = QTest::currentDataTag();
    AddEntry("Bank", username, "s3cret");
    FForm->BCardSave->click();
    QTRY_VERIFY(!FProgress->isVisible());
    if (load) {
        FForm->ClearClick(FForm.get());
        LetChangesGo();
        FForm->BCardLoad->click();
        QCOMPARE(Rows(FForm->Entries()), QStringList{"Bank/" + username + "/s3cret"});
        QTRY_VERIFY(!FProgress->isVisible());
    }
    QByteArray maskedImage = MemoryScan::MaskedFile(QString::fromStdString(VirtualCardStore::CardFile("mine")));
    while (maskedImage.endsWith('\x5A')) // the card's zero bytes after the image
        maskedImage.chop(1);
    QVERIFY(maskedImage.size() > TDigestEngine::DigestSize);
    QCOMPARE(MemoryScan::Find(maskedImage), QList<QString>());
}

QTEST_MAIN(TestCardFlow)
#include "TestCardFlow.moc"
