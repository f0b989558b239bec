#include "BurnString.h"
#include "Exception.h"
#include "MemoryScan.h"
#include "Menus.h"
#include "Raises.h"
#include "ReaderFixture.h"
#include "SCardC32.h"

#include <QProcess>
#include <QTest>

#include <cstdlib>
#include <memory>

namespace {

// Records the component's events as short texts.
QStringList* Record(TSmartCard& card)
{
    auto* events = new QStringList;
    const auto event = [events](const char* name) {
        return [events, name](QObject*, int device) { events->append(QStringLiteral("%1(%2)").arg(name).arg(device)); };
    };
    card.OnCardWait = event("wait");
    card.OnCardDetect = event("detect");
    card.OnCardValid = event("valid");
    card.OnCardInvalid = event("invalid");
    card.OnDeviceError = event("error");
    card.OnCardLock = [events](QObject*, int device, int task) {
        events->append(QStringLiteral("lock(%1,%2)").arg(device).arg(task));
    };
    card.OnProgress = [events](QObject*, int device, int progress) {
        events->append(QStringLiteral("progress(%1,%2)").arg(device).arg(progress));
    };
    card.OnDeviceSearch = [events](QObject*, int port, int progress) {
        events->append(QStringLiteral("search(%1,%2)").arg(port).arg(progress));
    };
    return events;
}

QStringList Captions(TMenuItem* items)
{
    QStringList captions;
    for (qsizetype i = 0; i < items->Count(); ++i)
        captions.append(
            QStringLiteral("%1:%2").arg(QString::fromLatin1(items->Items(i)->Caption())).arg(items->Items(i)->Tag()));
    return captions;
}

} // namespace

// The card component against our reader library, loaded as the program loads it, with the library's notifications
// coming through the event loop.
class TestSmartCard : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void activationRegistersAndBuildsTheMenu();
    void cardsComeAndGo();
    void unusableCardIsInvalid();
    void cardMemoryRoundTripWithProgress();
    void transfersLeaveNoCopyOfTheCard();
    void libraryErrorsCarryTheLibrarysText();
    void readerSelection();
    void portSearchReportsItsProgress();
    void deactivationKeepsTheMenu();
    void twoWritersOfOneCard();
    void libraryUnloadsAndStartsClean();
    void terminalsComeAndGo();
    void aBlockedTerminalStallsNobody();

private:
    void UseLibrary(const QString& library);
    QString Reply(const QByteArray& command);
    std::unique_ptr<TReaderFixture> FFixture;
    std::unique_ptr<TSmartCard> FCard;
    std::unique_ptr<TPopupMenu> FMenu;
    std::unique_ptr<QStringList> FEvents;
};

void TestSmartCard::init()
{
    FFixture = std::make_unique<TReaderFixture>(READER_LIBRARY);
    FMenu = std::make_unique<TPopupMenu>();
    FCard = std::make_unique<TSmartCard>();
    FCard->SetConfigPopupMenu(FMenu.get());
    FEvents.reset(Record(*FCard));
}

void TestSmartCard::cleanup()
{
    FCard.reset();
    FMenu.reset();
    FFixture.reset();
    ::unsetenv("TRESORIX_FAKE_TERMINALS");
}

// A fresh component with another library, its fake terminals in the folder "fake".
void TestSmartCard::UseLibrary(const QString& library)
{
    FCard.reset();
    FFixture.reset(); // first: it restores the current folder
    FFixture = std::make_unique<TReaderFixture>(library);
    QVERIFY(QDir().mkpath(FFixture->Path("fake")));
    ::setenv("TRESORIX_FAKE_TERMINALS", QFile::encodeName(FFixture->Path("fake")).constData(), 1);
    FCard = std::make_unique<TSmartCard>();
    FCard->SetConfigPopupMenu(FMenu.get());
    FEvents.reset(Record(*FCard));
    FCard->OnDeviceListChange = [events = FEvents.get()](QObject*) { events->append("devices"); };
}

QString TestSmartCard::Reply(const QByteArray& command)
{
    QByteArray reply;
    FCard->ExecCommandStr(command, {}, reply);
    return QString::fromLatin1(reply);
}

void TestSmartCard::activationRegistersAndBuildsTheMenu()
{
    QCOMPARE(Captions(FMenu->Items()),
             QStringList({"COM1:-1", "COM2:-2", "COM3:-3", "COM4:-4", "-:0", "Autoselect:0"}));
    FCard->SetActive(true);
    QVERIFY(FCard->Active());
    QCOMPARE(FCard->DeviceList().Count(), 1);
    QCOMPARE(FCard->DeviceList().Strings(0), QByteArray("Tresorix virtual card terminal"));
    QCOMPARE(Captions(FMenu->Items()), QStringList({"COM1:-1", "COM2:-2", "COM3:-3", "COM4:-4", "-:0", "Autoselect:0",
                                                    "-:0", "Tresorix virtual card terminal:1"}));
    QCOMPARE(FCard->DeviceInfo().Values("port"), QByteArray("virtual"));
    QVERIFY(FCard->TaskList().Count() >= 1);
    // With no card in the terminal the first notification says so.
    QTRY_COMPARE(*FEvents, QStringList{"wait(0)"});
    FCard->SetActive(true); // already active: nothing
}

void TestSmartCard::cardsComeAndGo()
{
    FCard->SetActive(true);
    QTRY_COMPARE(*FEvents, QStringList{"wait(0)"});
    TReaderFixture::InsertNewCard("first");
    QTRY_COMPARE(*FEvents, QStringList({"wait(0)", "detect(0)", "valid(0)"}));
    QCOMPARE(FCard->CardInfo().Values("MemSize"), QByteArray("8192"));
    QCOMPARE(FCard->CardInfo().Values("name"), QByteArray("first"));
    VirtualCardStore::Remove();
    QTRY_VERIFY(FEvents->last() == QStringLiteral("wait(0)"));

    // Another card in place of the one in the terminal, and a card taken out and put back between two looks: each is
    // a removal and an arrival.
    VirtualCardStore::Insert("first");
    QTRY_VERIFY(FEvents->last() == QStringLiteral("valid(0)"));
    const QStringList swap{"wait(0)", "detect(0)", "valid(0)"};
    FEvents->clear();
    TReaderFixture::InsertNewCard("second");
    QTRY_COMPARE(*FEvents, swap);
    QCOMPARE(FCard->CardInfo().Values("name"), QByteArray("second"));
    FEvents->clear();
    VirtualCardStore::Remove();
    VirtualCardStore::Insert("second");
    QTRY_COMPARE(*FEvents, swap);
}

void TestSmartCard::unusableCardIsInvalid()
{
    TReaderFixture::InsertNewCard("tiny", 8);
    FCard->SetActive(true);
    QTRY_COMPARE(*FEvents, QStringList({"detect(0)", "invalid(0)"}));
    QCOMPARE(RaisedMessage([&] { FCard->CardInfo(); }), QStringLiteral("The SmartCard in the terminal cannot be used"));
}

void TestSmartCard::cardMemoryRoundTripWithProgress()
{
    TReaderFixture::InsertNewCard("memory", 256);
    FCard->SetActive(true);
    QTRY_VERIFY(FEvents->contains("valid(0)"));
    FEvents->clear();
    QByteArray image(256, '\0');
    for (int i = 0; i < 200; ++i)
        image[i] = static_cast<char>(i);
    FCard->ExecCommand("Card,MemWrite,0,256", image.constData(), 256, nullptr, 0);
    QTRY_VERIFY(!FEvents->isEmpty() && FEvents->last() == QStringLiteral("progress(0,100)"));
    QCOMPARE(FEvents->first(), QStringLiteral("progress(0,0)"));

    QByteArray read(256, '\x55');
    QCOMPARE(FCard->ExecCommand("Card,MemRead,0,256", nullptr, 0, read.data(), 256), 256);
    QCOMPARE(read, image);
    QCOMPARE(VirtualCardStore::Read("memory")->size(), std::size_t(256));
}

// A card holds a vault image. Once a write and a read are done and the caller has burnt its own buffers, no copy of
// the card is left in the process, freed memory included, however often the library has looked at the card since.
void TestSmartCard::transfersLeaveNoCopyOfTheCard()
{
    TReaderFixture::InsertNewCard("secret", 256);
    FCard->SetActive(true);
    QTRY_VERIFY(FEvents->contains("valid(0)"));
    const QByteArray masked = MemoryScan::Masked("a card image | that must not stay behind, Vq7#0123456789");
    QByteArray image(256, '\0');
    QByteArray secret = MemoryScan::Unmasked(masked);
    image.replace(64, secret.size(), secret); // past what an allocator writes into a freed block
    BurnString(secret);
    FCard->ExecCommand("Card,MemWrite,0,256", image.constData(), 256, nullptr, 0);
    QByteArray read(256, '\0');
    FCard->ExecCommand("Card,MemRead,0,256", nullptr, 0, read.data(), 256);
    const bool same = read == image;
    BurnString(image);
    BurnString(read);
    QVERIFY(same);
    QTest::qWait(350); // the library looks at the card every 100 ms
    FCard->SetActive(false);
    const QList<QString> found = MemoryScan::Find(masked);
    QVERIFY2(found.isEmpty(), qPrintable(found.join(u"; ")));
}

void TestSmartCard::libraryErrorsCarryTheLibrarysText()
{
    QVERIFY_THROWS_EXCEPTION(Exception, FCard->CardInfo()); // not active
    FCard->SetActive(true);
    const auto messageOf = [this](const QByteArray& command, int outputSize, const QByteArray& input = {}) {
        QByteArray buffer(std::max(outputSize, 1), '\0');
        try {
            FCard->ExecCommand(command, input.isEmpty() ? nullptr : input.constData(), int(input.size()), buffer.data(),
                               outputSize);
        } catch (const Exception& error) {
            return error.Message();
        }
        return QStringLiteral("no error");
    };
    QCOMPARE(messageOf("Card,Info,", 32768), QStringLiteral("No SmartCard in the terminal"));
    TReaderFixture::InsertNewCard("small", 256);
    QCOMPARE(messageOf("Card,MemRead,0,300", 300),
             QStringLiteral("The transfer goes beyond the end of the card memory"));
    QCOMPARE(messageOf("Card,MemRead,0,256", 100), QStringLiteral("The reply does not fit the output buffer"));
    // One byte too many, at the start or at the end: the card's memory ends where it ends.
    QCOMPARE(messageOf("Card,MemWrite,0,257", 0, QByteArray(257, 'x')),
             QStringLiteral("The transfer goes beyond the end of the card memory"));
    QCOMPARE(messageOf("Card,MemWrite,256,1", 0, QByteArray(1, 'x')),
             QStringLiteral("The transfer goes beyond the end of the card memory"));
    QCOMPARE(messageOf("Card,Format,", 0), QStringLiteral("Unknown command"));
    // With the reason that PC/SC readers are missing (this test keeps away from any pcscd).
    QVERIFY(messageOf("Device,Select,3", 255).startsWith("No terminal with this index (PC/SC"));
}

void TestSmartCard::readerSelection()
{
    FCard->SetActive(true);
    FCard->UpdateConfigChecks(FMenu.get());
    const auto checked = [this] {
        QStringList marked;
        for (qsizetype i = 0; i < FMenu->Items()->Count(); ++i) {
            if (FMenu->Items()->Items(i)->Checked())
                marked.append(QString::fromLatin1(FMenu->Items()->Items(i)->Caption()));
        }
        return marked;
    };
    QCOMPARE(checked(), QStringList({"-", "Autoselect", "-"})); // automatic mode: tag 0
    FCard->ConfigItemClick(FMenu->Items()->Items(7));           // the terminal
    FCard->UpdateConfigChecks(FMenu.get());
    QCOMPARE(checked(), QStringList{"Tresorix virtual card terminal"});
    FCard->ConfigItemClick(FMenu->Items()->Items(5)); // Autoselect
    FCard->UpdateConfigChecks(FMenu.get());
    QCOMPARE(checked(), QStringList({"-", "Autoselect", "-"}));
    QVERIFY(FMenu->Items()->Items(5)->Enabled());
}

void TestSmartCard::portSearchReportsItsProgress()
{
    FCard->SetActive(true);
    QTRY_VERIFY(!FEvents->isEmpty());
    FEvents->clear();
    FCard->ConfigItemClick(FMenu->Items()->Items(1)); // COM2
    QTRY_COMPARE(FEvents->size(), 6);
    QCOMPARE(*FEvents, QStringList({"search(2,0)", "search(2,25)", "search(2,50)", "search(2,75)", "search(2,100)",
                                    "search(2,255)"}));
}

void TestSmartCard::deactivationKeepsTheMenu()
{
    FCard->SetActive(true);
    FCard->SetActive(false);
    QVERIFY(!FCard->Active());
    QCOMPARE(FMenu->Items()->Count(), 8);
    TMenuItem* terminal = FMenu->Items()->Items(7);
    QCOMPARE(RaisedMessage([&] { FCard->ConfigItemClick(terminal); }),
             QStringLiteral("SmartCard component not activated"));
    QVERIFY(terminal->Enabled());
    // Active again: the library is loaded anew.
    FCard->SetActive(true);
    QVERIFY(FCard->Active());
}

// Two programs write one card at once, round after round: each write reported as done is what the card holds unless
// a later one replaced it, no write fails for the other's sake, and no temporary file is left.
void TestSmartCard::twoWritersOfOneCard()
{
    constexpr int Rounds = 25, Writes = 4;
    TReaderFixture::InsertNewCard("shared", 512);
    const auto pattern = [](const QString& stamp) {
        QByteArray memory;
        while (memory.size() < 512)
            memory += stamp.toLatin1();
        return memory.left(512);
    };
    for (int round = 0; round < Rounds; ++round) {
        const QString a = QStringLiteral("A%1").arg(round), b = QStringLiteral("B%1").arg(round);
        QProcess first, second;
        first.start(CARD_WRITER, {READER_LIBRARY, a, QString::number(Writes)});
        second.start(CARD_WRITER, {READER_LIBRARY, b, QString::number(Writes)});
        QVERIFY(first.waitForFinished(30000) && second.waitForFinished(30000));
        const QByteArray firstOut = first.readAllStandardOutput(), secondOut = second.readAllStandardOutput();
        QVERIFY2(!firstOut.contains("failed") && !secondOut.contains("failed"), (firstOut + secondOut).constData());
        QCOMPARE(firstOut.count("ok"), Writes);
        QCOMPARE(secondOut.count("ok"), Writes);
        const auto card = VirtualCardStore::Read("shared");
        const QByteArray held(reinterpret_cast<const char*>(card->data()), qsizetype(card->size()));
        const QString last = QStringLiteral(":%1;").arg(Writes - 1);
        QVERIFY2(held == pattern(a + last) || held == pattern(b + last), held.left(40).constData());
    }
    const QStringList left = QDir(QFile::decodeName(VirtualCardStore::Folder().c_str())).entryList(QDir::Files);
    QCOMPARE(left, QStringList({"inserted", "lock", "shared.card"}));
}

// Deactivation stops the library's thread and unloads it: nothing of it stays mapped, and the next activation
// finds it as new (automatic selection again, the first state told again).
void TestSmartCard::libraryUnloadsAndStartsClean()
{
    const auto mapped = [] {
        QFile maps("/proc/self/maps");
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("SCARD32.DLL");
    };
    QVERIFY(!mapped());
    for (int round = 0; round < 2; ++round) {
        FEvents->clear();
        FCard->SetActive(true);
        QVERIFY(mapped());
        QTRY_COMPARE(*FEvents, QStringList{"wait(0)"});
        QCOMPARE(Reply("Device,Info,Mode,"), QStringLiteral("auto"));
        Reply("Device,Select,0");
        QCOMPARE(Reply("Device,Info,Mode,"), QStringLiteral("manual"));
        FCard->SetActive(false);
        QVERIFY(!mapped());
    }
}

// Terminals of a source come and go while the component is active: each change is told with 300, the menu follows,
// a terminal of the source can be selected, and when the selected one goes the component hears of it.
void TestSmartCard::terminalsComeAndGo()
{
    UseLibrary(FAKE_READER_LIBRARY);
    FCard->SetActive(true);
    QTRY_COMPARE(*FEvents, QStringList{"wait(0)"});
    QFile terminal(FFixture->Path("fake/two.terminal"));
    QVERIFY(terminal.open(QIODevice::WriteOnly));
    terminal.close();
    QTRY_COMPARE(*FEvents, QStringList({"wait(0)", "devices"}));
    QCOMPARE(Captions(FMenu->Items()).mid(6), QStringList({"-:0", "Tresorix virtual card terminal:1", "Fake two:2"}));

    FEvents->clear();
    FCard->ConfigItemClick(FMenu->Items()->Items(8));
    QTRY_COMPARE(*FEvents, QStringList{"wait(1)"});
    QCOMPARE(Reply("Device,Info,Index,"), QStringLiteral("1"));
    FCard->UpdateConfigChecks(FMenu.get());
    QVERIFY(FMenu->Items()->Items(8)->Checked());

    FEvents->clear();
    QVERIFY(terminal.remove());
    QTRY_COMPARE(*FEvents, QStringList({"devices", "error(-1)"}));
    QCOMPARE(Captions(FMenu->Items()).mid(6), QStringList({"-:0", "Tresorix virtual card terminal:1"}));
    QCOMPARE(Reply("Device,Info,Index,"), QStringLiteral("-1"));
    QVERIFY(RaisedMessage([&] { FCard->CardInfo(); }).startsWith("The selected terminal is gone"));
}

// While the library's thread waits for a terminal that does not answer, the commands for another terminal go on.
void TestSmartCard::aBlockedTerminalStallsNobody()
{
    UseLibrary(FAKE_READER_LIBRARY);
    QFile(FFixture->Path("fake/slow.terminal")).open(QIODevice::WriteOnly);
    TReaderFixture::InsertNewCard("quick", 64);
    FCard->SetActive(true);
    QTRY_VERIFY(FEvents->contains("valid(0)"));
    QFile hold(FFixture->Path("fake/slow.hold"));
    QVERIFY(hold.open(QIODevice::WriteOnly));
    hold.close();
    QTRY_VERIFY(QFile::exists(FFixture->Path("fake/slow.held")));

    QCOMPARE(FCard->CardInfo().Values("MemSize"), QByteArray("64"));
    const QByteArray image(64, 'q');
    FCard->ExecCommand("Card,MemWrite,0,64", image.constData(), 64, nullptr, 0);
    QByteArray read(64, '\0');
    FCard->ExecCommand("Card,MemRead,0,64", nullptr, 0, read.data(), 64);
    QCOMPARE(read, image);
    QCOMPARE(FCard->DeviceList().Count(), 2);
    QVERIFY2(QFile::exists(FFixture->Path("fake/slow.held")), "the commands waited for the blocked terminal");
    QVERIFY(hold.remove());
    QTRY_VERIFY(!QFile::exists(FFixture->Path("fake/slow.held")));
}

QTEST_MAIN(TestSmartCard)
#include "TestSmartCard.moc"
