#include "Application.h"
#include "EntryNotation.h"
#include "Exception.h"
#include "Menus.h"
#include "PcscRig.h"
#include "ProgressBar.h"
#include "ReaderFixture.h"
#include "RecordingShell.h"
#include "SCardC32.h"
#include "ScriptedDialogs.h"
#include "TimedLabel.h"
#include "UMain.h"
#include "UProgress.h"

#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>

using namespace EntryNotation;

// The main window with real card readers: our reader library against a real pcscd with the virtual reader of
// vsmartcard-vpcd, a storage card of our own and Debian's virtual ISO 7816 card in it.
class TestPcsc : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void readersInTheMenu();
    void storageCardRoundTrip();
    void processorCardRoundTrip();
    void cardThatRefusesWrites();
    void readersComeAndGoWithTheDaemon();
    void transfersGoOnAfterTheDaemonRestarts();

private:
    void Start();
    void AddEntry(const QByteArray& account, const QByteArray& username, const QByteArray& password);
    // Before a load: unsaved changes are let go, the answer No to the question whether to save them first.
    void LetChangesGo()
    {
        if (FForm->Vault().IsModified())
            FDialogs->Answer(mrNo);
    }
    QByteArray Status() const { return FForm->TStatus->Caption(); }
    QStringList Terminals() const;
    QByteArray Memory(const QString& file) const;
    // Saves two entries, takes the card out and puts it back (put restarts the card's process), loads them again.
    void SaveTakeOutPutBackLoad(const std::function<void()>& takeOut, const std::function<void()>& putBack);

    TApplication FApplication;
    std::unique_ptr<TPcscRig> FRig;
    std::unique_ptr<TReaderFixture> FFixture;
    TRecordingShell FShell;
    std::unique_ptr<TScriptedDialogs> FDialogs;
    std::unique_ptr<TMainForm> FForm;
    std::unique_ptr<TProgressForm> FProgress;
};

void TestPcsc::initTestCase()
{
    if (const QString missing = TPcscRig::Missing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    FRig = std::make_unique<TPcscRig>();
    FRig->Start();
}

void TestPcsc::cleanupTestCase()
{
    FRig.reset();
}

void TestPcsc::cleanup()
{
    ProgressForm = nullptr;
    FProgress.reset();
    FForm.reset();
    if (FRig && QTest::currentTestFailed())
        FRig->KeepLogs();
    if (FDialogs && QTest::currentTestFailed()) {
        for (const auto& shown : FDialogs->Shown)
            qInfo("dialog shown: %s", qPrintable(shown.Text));
    }
    if (FDialogs)
        QVERIFY2(FDialogs->Answers.isEmpty(), "the script holds answers to dialogs that were never shown");
    FDialogs.reset();
    FFixture.reset();
    if (FRig) {
        FRig->StopStorageCard();
        FRig->StopProcessorCard();
    }
}

void TestPcsc::Start()
{
    FShell.Available = true;
    FFixture = std::make_unique<TReaderFixture>(READER_LIBRARY);
    FDialogs = std::make_unique<TScriptedDialogs>();
    FForm = std::make_unique<TMainForm>();
    FProgress = std::make_unique<TProgressForm>(FForm.get());
    ProgressForm = FProgress.get();
    FForm->show();
    QVERIFY(FForm->SmartCard->Active());
}

void TestPcsc::AddEntry(const QByteArray& account, const QByteArray& username, const QByteArray& password)
{
    if (FForm->Vault().MasterPassword().isEmpty())
        FDialogs->TypeNewMasterPassword(TScriptedDialogs::FirstMasterPassword);
    FDialogs->Type(account);
    FDialogs->Type(username);
    FDialogs->Type(password);
    FForm->AddClick(FForm->BAdd);
}

QStringList TestPcsc::Terminals() const
{
    QStringList captions;
    TMenuItem* items = FForm->pmConfig->Items();
    for (qsizetype i = 0; i < items->Count(); ++i) {
        if (items->Items(i)->Tag() > 0)
            captions.append(QString::fromLatin1(items->Items(i)->Caption()));
    }
    return captions;
}

QByteArray TestPcsc::Memory(const QString& file) const
{
    QFile memory(file);
    return memory.open(QIODevice::ReadOnly) ? memory.readAll() : QByteArray();
}

void TestPcsc::SaveTakeOutPutBackLoad(const std::function<void()>& takeOut, const std::function<void()>& putBack)
{
    AddEntry("Mail", "anna", "x7");
    AddEntry("Bank", "bob", "s3cret");
    FForm->BCardSave->click();
    QCOMPARE(Status(), QByteArray("SmartCard ready..."));
    QVERIFY(!FForm->Vault().IsModified());
    QTRY_VERIFY(!FProgress->isVisible());

    takeOut();
    QTRY_COMPARE(Status(), QByteArray("Waiting for SmartCard"));
    QVERIFY(!FForm->BCardLoad->isEnabled());
    putBack();
    QTRY_COMPARE_WITH_TIMEOUT(Status(), QByteArray("SmartCard ready..."), 15000);

    FForm->ClearClick(FForm.get());
    LetChangesGo();
    FForm->BCardLoad->click();
    QCOMPARE(Rows(FForm->Entries()), QStringList({"Bank/bob/s3cret", "Mail/anna/x7"}));
    QVERIFY(!FForm->Vault().IsModified());
    QTRY_VERIFY(!FProgress->isVisible());
}

void TestPcsc::readersInTheMenu()
{
    Start();
    QCOMPARE(Terminals(),
             QStringList({"Tresorix virtual card terminal", TPcscRig::StorageReader, TPcscRig::ProcessorReader}));
    QTRY_COMPARE(Status(), QByteArray("Waiting for SmartCard"));
}

void TestPcsc::storageCardRoundTrip()
{
    const QString memory = FRig->Path("storage.card");
    FRig->StartStorageCard(memory, 2048);
    Start();
    QTRY_COMPARE_WITH_TIMEOUT(Status(), QByteArray("SmartCard ready..."), 15000);
    QCOMPARE(FForm->SmartCard->CardInfo().Values("MemSize"), QByteArray("2048"));
    QCOMPARE(FForm->SmartCard->CardInfo().Values("Type"), QByteArray("PC/SC storage card"));
    SaveTakeOutPutBackLoad([this] { FRig->StopStorageCard(); },
                           [this, memory] { FRig->StartStorageCard(memory, 2048); });
    const QByteArray image = FForm->Vault().BuildVaultImage();
    QCOMPARE(Memory(memory), image + QByteArray(2048 - image.size(), '\0'));
}

// A blank processor card cannot be used until tresorix-card has made its vault file.
void TestPcsc::processorCardRoundTrip()
{
    const QString state = FRig->Path("processor.state");
    QFile::remove(state);
    FRig->StartProcessorCard(state);
    Start();
    QTRY_COMPARE_WITH_TIMEOUT(Status(), QByteArray("Invalid SmartCard!"), 15000);
    try {
        FForm->SmartCard->CardInfo();
        QFAIL("no error");
    } catch (const Exception& error) {
        QVERIFY2(error.Message().contains("tresorix-card format"), qPrintable(error.Message()));
    }

    QProcess tool;
    tool.start(CARD_TOOL, {"format", "--reader", TPcscRig::ProcessorReader, "--size", "4096"});
    QVERIFY(tool.waitForFinished(30000));
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    FRig->StopProcessorCard();
    QTRY_COMPARE(Status(), QByteArray("Waiting for SmartCard"));
    FRig->StartProcessorCard(state);
    QTRY_COMPARE_WITH_TIMEOUT(Status(), QByteArray("SmartCard ready..."), 15000);
    QCOMPARE(FForm->SmartCard->CardInfo().Values("MemSize"), QByteArray("4096"));
    QCOMPARE(FForm->SmartCard->CardInfo().Values("Type"), QByteArray("PC/SC processor card"));

    SaveTakeOutPutBackLoad([this] { FRig->StopProcessorCard(); }, [this, state] { FRig->StartProcessorCard(state); });
}

// A card that refuses writing until a PIN is presented is reported as locked, and nothing is written.
void TestPcsc::cardThatRefusesWrites()
{
    const QString memory = FRig->Path("locked.card");
    QFile::remove(memory);
    FRig->StartStorageCard(memory, 1024, true);
    Start();
    QTRY_COMPARE_WITH_TIMEOUT(Status(), QByteArray("SmartCard ready..."), 15000);
    AddEntry("Mail", "anna", "x7");
    FDialogs->Answer(mrOk);
    FForm->BCardSave->click();
    QVERIFY2(FDialogs->Shown.last().Text.startsWith("The card refuses writing: the card is locked"),
             qPrintable(FDialogs->Shown.last().Text));
    QTRY_COMPARE(Status(), QByteArray("SmartCard locked!"));
    QCOMPARE(Memory(memory), QByteArray(1024, '\0'));
}

// Readers come and go with the daemon; without it the library offers the virtual terminal and says why when a
// reader is asked for.
void TestPcsc::readersComeAndGoWithTheDaemon()
{
    Start();
    QCOMPARE(Terminals().size(), 3);
    FRig->Stop();
    const auto listed = [this] {
        QStringList lines;
        for (qsizetype i = 0; i < FForm->SmartCard->DeviceList().Count(); ++i)
            lines.append(QString::fromLatin1(FForm->SmartCard->DeviceList().Strings(i)));
        return lines.join(", ");
    };
    QTRY_VERIFY2(Terminals() == QStringList{"Tresorix virtual card terminal"},
                 qPrintable("the menu holds " + Terminals().join(", ") + "; the library lists " + listed()));
    const auto selectReader = [this] {
        QByteArray reply;
        try {
            FForm->SmartCard->ExecCommandStr("Device,Select,1", {}, reply);
        } catch (const Exception& error) {
            return error.Message();
        }
        return QStringLiteral("no error");
    };
    QTRY_VERIFY2(selectReader().contains("pcscd) is not running"), qPrintable(selectReader()));
    FRig->Start();
    QTRY_COMPARE(Terminals().size(), 3);
}

// A restarted daemon knows nothing of the contexts of the one before: the next transfer goes through a new one.
void TestPcsc::transfersGoOnAfterTheDaemonRestarts()
{
    const QString memory = FRig->Path("restart.card");
    QFile::remove(memory);
    FRig->StartStorageCard(memory, 2048);
    Start();
    QTRY_COMPARE_WITH_TIMEOUT(Status(), QByteArray("SmartCard ready..."), 15000);
    SaveTakeOutPutBackLoad(
        [this] {
            FRig->StopStorageCard();
            FRig->Stop();
        },
        [this, memory] {
            FRig->Start();
            FRig->StartStorageCard(memory, 2048);
        });
}

QTEST_MAIN(TestPcsc)
#include "TestPcsc.moc"
