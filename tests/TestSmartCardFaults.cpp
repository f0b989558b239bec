/*
 * Drives TSmartCard through activation, commands, notifications and menus while a scripted library
 * gives the answers that a test has laid down. A test calls Load() first, then sets replies with
 * Answer() or the script functions found through the fixture, and only then runs the component;
 * the two tests about an unusable library build their fixture themselves. Log() gives the commands
 * that reached the library, in order. Notifications are posted as window messages and end up in
 * FEvents through the component's handlers, so the event loop has to run before events are
 * compared.
 */
#include "Application.h"
#include "Exception.h"
#include "Menus.h"
#include "Raises.h"
#include "ReaderFixture.h"
#include "SCardC32.h"
#include "ScriptedDialogs.h"

#include <QPointer>
#include <QRandomGenerator>

#include <QTest>
#include <climits>

#include <memory>

namespace {

using TScriptReset = void (*)();
using TScriptOpen = void (*)(int32_t, int32_t);
using TScriptAnswer = void (*)(const char*, const char*, int32_t, int32_t, int32_t);
using TScriptErrorText = void (*)(const char*, int32_t, int32_t);
using TScriptLog = const char* (*)();

// As a claimed length this lets the library report the real size of its bytes. INT32_MIN cannot be
// mistaken for the false lengths that tests claim on purpose, such as -7, -40 or 5000.
constexpr int TrueLength = INT32_MIN;

QString FirstLine(const QString& text)
{
    // Without a line break in the text, section() returns the whole of it.
    return text.section(QStringLiteral("\r\n"), 0, 0);
}

} // namespace

// The card component against a library that answers as scripted: missing pieces, failing calls, lengths beyond the
// buffers, error texts of any length, replies that are no numbers, notifications with any parameters.
class TestSmartCardFaults : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void missingLibrary();
    void libraryWithoutItsEntryPoint();
    void openingThatFails_data();
    void openingThatFails();
    void activationAndDeactivationCommands();
    void failedActivationIsUndone_data();
    void failedActivationIsUndone();
    void errorTexts_data();
    void errorTexts();
    void replyLongerThanTheBuffer();
    void informationLists_data();
    void informationLists();
    void notificationsWithAnyParameters();
    void notificationCodes_data();
    void notificationCodes();
    void unlockRules();
    void readerMenu();

private:
    void Load();
    void Answer(const char* command, const QByteArray& bytes, int result = 0, int claimed = TrueLength);
    QStringList Log() const;
    // A copy, so a handler that appends to FEvents cannot disturb a loop over the result.
    QStringList Events() const { return FEvents; }

    TApplication FApplication; // the error box that the notification window reports to
    std::unique_ptr<TReaderFixture> FFixture;
    std::unique_ptr<TSmartCard> FCard;
    QStringList FEvents;
};

void TestSmartCardFaults::cleanup()
{
    // The component goes before the fixture that supplies its library. FEvents is cleared last,
    // because the handlers write to it for as long as the component exists.
    FCard.reset();
    FFixture.reset();
    FEvents.clear();
}

// The scripted library as SCARD32.DLL in the current folder, reset, with a component that records its events.
void TestSmartCardFaults::Load()
{
    FFixture = std::make_unique<TReaderFixture>(SCRIPTED_READER);
    // Tests script the library before the component has loaded it and read its log after a
    // deactivation has freed it, so the script and the log must outlast the component's own use of
    // the library.
    FFixture->KeepLoaded();
    FCard = std::make_unique<TSmartCard>();
    const auto event = [this](const char* name) {
        return [this, name](QObject*, int device) { FEvents.append(QStringLiteral("%1(%2)").arg(name).arg(device)); };
    };
    // The wait, detect and invalid handlers stay unset, so those notifications leave no trace in
    // FEvents.
    FCard->OnCardValid = event("valid");
    FCard->OnDeviceError = event("error");
    FCard->OnCardActive = event("active");
    FCard->OnCardLock = [this](QObject*, int device, int task) {
        FEvents.append(QStringLiteral("lock(%1,%2)").arg(device).arg(task));
    };
    FCard->OnProgress = [this](QObject*, int device, int progress) {
        FEvents.append(QStringLiteral("progress(%1,%2)").arg(device).arg(progress));
    };
    FCard->OnDeviceSearch = [this](QObject*, int port, int progress) {
        FEvents.append(QStringLiteral("search(%1,%2)").arg(port).arg(progress));
    };
    FCard->OnDeviceListChange = [this](QObject*) { FEvents.append("devices"); };
}

// Sets the reply to one command, given with its full parameters. A result other than 0 makes the
// command fail, and a later call for the same command replaces the reply, which is how a test
// lifts a failure again. The claimed length is separate from the size of the bytes, so the two can
// contradict each other.
void TestSmartCardFaults::Answer(const char* command, const QByteArray& bytes, int result, int claimed)
{
    FFixture->Find<TScriptAnswer>("ScriptAnswer")(command, bytes.constData(), int32_t(bytes.size()), result, claimed);
}

QStringList TestSmartCardFaults::Log() const
{
    // The log holds one command per line; skipping empty parts makes an empty log an empty list
    // rather than a list with one empty text.
    return QString::fromLatin1(FFixture->Find<TScriptLog>("ScriptLog")()).split('\n', Qt::SkipEmptyParts);
}

void TestSmartCardFaults::missingLibrary()
{
    FFixture = std::make_unique<TReaderFixture>(QString());
    FCard = std::make_unique<TSmartCard>();
    // The second attempt shows that a failed load leaves nothing behind that would change the
    // outcome of the next one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString message = RaisedMessage([&] { FCard->SetActive(true); });
        QCOMPARE(FirstLine(message), QStringLiteral("Invalid/missing SmartCard library SCARD32.DLL (Error code 2)"));
        // More text follows the first line; only its presence is checked, not its wording.
        QVERIFY(message.contains("\r\n"));
        QVERIFY(!FCard->Active());
    }
}

void TestSmartCardFaults::libraryWithoutItsEntryPoint()
{
    FFixture = std::make_unique<TReaderFixture>(LIBRARY_WITHOUT_ENTRY);
    FCard = std::make_unique<TSmartCard>();
    const QString message = RaisedMessage([&] { FCard->SetActive(true); });
    QCOMPARE(FirstLine(message), QStringLiteral("Invalid SmartCard library SCARD32.DLL (version mismatch)"));
    QVERIFY(!FCard->Active());
}

void TestSmartCardFaults::openingThatFails_data()
{
    // Opening counts as done only with result 0 and a usable handle: -1 and 0 are refused even
    // with result 0, and a result of 0x1234 is refused although a handle of 3 comes with it. The
    // message shows the result in hexadecimal with at least four digits, so 5 gives 0005 and -1
    // gives FFFFFFFF.
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("handle");
    QTest::addColumn<QString>("message");
    QTest::newRow("result 0, no handle") << 0 << -1 << "Cannot access SmartCard Server: 0000";
    QTest::newRow("result 5") << 5 << -1 << "Cannot access SmartCard Server: 0005";
    QTest::newRow("negative result, no handle") << -1 << -1 << "Cannot access SmartCard Server: FFFFFFFF";
    QTest::newRow("result 0, handle 0") << 0 << 0 << "Cannot access SmartCard Server: 0000";
    QTest::newRow("error with a handle") << 0x1234 << 3 << "Cannot access SmartCard Server: 1234";
}

void TestSmartCardFaults::openingThatFails()
{
    QFETCH(int, result);
    QFETCH(int, handle);
    QFETCH(QString, message);
    Load();
    // Has to come before SetActive(), which is what opens the library.
    FFixture->Find<TScriptOpen>("ScriptOpen")(result, handle);
    const QString raised = RaisedMessage([&] { FCard->SetActive(true); });
    QCOMPARE(raised, message);
    QVERIFY(!FCard->Active());
}

void TestSmartCardFaults::activationAndDeactivationCommands()
{
    Load();
    FCard->SetActive(true);
    const QString handle = QString::number(FCard->WindowHandle());
    // The window is registered before the terminals are listed. 1134 is WM_USER + 110, that is
    // 1024 + 110.
    QCOMPARE(Log(), QStringList({"System,AddHWndMsg," + handle + ",1134", "Device,List,"}));
    // Deactivation goes through although both of its commands fail.
    Answer("System,DelHWnd," + handle.toLatin1(), {}, 3);
    Answer("System,Destroy,", {}, 3);
    FCard->SetActive(false);
    QVERIFY(!FCard->Active());
    // Activation logged two commands, so position 2 is the first command of the deactivation.
    QCOMPARE(Log().mid(2, 1), QStringList{"System,DelHWnd," + handle});
    QVERIFY(Log().contains("System,Destroy,"));
}

void TestSmartCardFaults::failedActivationIsUndone_data()
{
    QTest::addColumn<QByteArray>("failing");
    QTest::newRow("registration") << QByteArray("System,AddHWndMsg,");
    QTest::newRow("terminal list") << QByteArray("Device,List,");
}

// An activation that fails after the library opened leaves the component inactive: the client closed, the library
// freed, nothing that the library posted meanwhile delivered; and the next attempt starts again.
void TestSmartCardFaults::failedActivationIsUndone()
{
    QFETCH(QByteArray, failing);
    Load();
    // Taken before the activation, because the component has another window after a failed one, as
    // the check further down confirms.
    const QByteArray window = QByteArray::number(FCard->WindowHandle());
    // Replies are found by the full command: the list command is complete as it stands, while the
    // registration needs the window and message number, as in "System,AddHWndMsg,<window>,1134".
    const QByteArray command = failing == "Device,List," ? failing : failing + window + ",1134";
    Answer(command.constData(), {}, 4);
    FFixture->Find<TScriptErrorText>("ScriptErrorText")("refused", 7, TrueLength);
    const QString message = RaisedMessage([&] { FCard->SetActive(true); });
    QCOMPARE(message, QStringLiteral("refused"));
    QVERIFY(!FCard->Active());
    QVERIFY(Log().contains("System,DelHWnd," + window));
    QCOMPARE(Log().last(), QStringLiteral("System,Destroy,"));
    QVERIFY_THROWS_EXCEPTION(Exception, FCard->DeviceList()); // not active
    // What the library posted to the old window before the failure is dropped with it.
    PostMessageA(window.toULongLong(), TSmartCard::WM_SCARDNOTIFY, WPARAM(140), 0);
    // There is no event to poll for, so a fixed wait gives a wrongly delivered notification time
    // to show up.
    QTest::qWait(30);
    QVERIFY(Events().isEmpty());

    // Result 0 lifts the scripted failure, so the same component can now be activated.
    Answer(command.constData(), {}, 0);
    FCard->SetActive(true);
    QVERIFY(FCard->Active());
    QVERIFY(FCard->WindowHandle() != window.toULongLong());
    PostMessageA(FCard->WindowHandle(), TSmartCard::WM_SCARDNOTIFY, WPARAM(140), 0);
    QTRY_COMPARE(Events(), QStringList{"valid(0)"});
}

void TestSmartCardFaults::errorTexts_data()
{
    // The claimed length is not believed blindly: 5000 claimed for 10 bytes still gives those 10
    // characters, and a negative claim gives an empty text. Bytes above 127 are read in the
    // Windows code page, where 0x80 is the euro sign and 0xE4 is ä.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("claimed");
    QTest::addColumn<QString>("message");
    QTest::newRow("plain") << QByteArray("Card removed") << TrueLength << "Card removed";
    QTest::newRow("none") << QByteArray() << TrueLength << "";
    QTest::newRow("254 bytes") << QByteArray(254, 'e') << TrueLength << QString(254, 'e');
    QTest::newRow("claims more than offered") << QByteArray(10, 'x') << 5000 << QString(10, 'x');
    QTest::newRow("claims a negative length") << QByteArray("abc") << -7 << "";
    QTest::newRow("code page bytes") << QByteArray("Fehler \x80 \xe4") << TrueLength << "Fehler € ä";
}

void TestSmartCardFaults::errorTexts()
{
    QFETCH(QByteArray, text);
    QFETCH(int, claimed);
    QFETCH(QString, message);
    Load();
    FCard->SetActive(true);
    Answer("Card,Unlock,", {}, 9);
    FFixture->Find<TScriptErrorText>("ScriptErrorText")(text.constData(), int32_t(text.size()), claimed);
    const QString raised = RaisedMessage([&] { FCard->ExecCommand("Card,Unlock,", nullptr, 0, nullptr, 0); });
    QCOMPARE(raised, message);
    // The text is fetched by a second command after the failed one, which makes it the last in the
    // log.
    QCOMPARE(Log().last(), QStringLiteral("System,Info,ErrText,"));
}

// A library that claims a reply longer than the buffer offered is read only as far as the buffer goes.
void TestSmartCardFaults::replyLongerThanTheBuffer()
{
    Load();
    FCard->SetActive(true);
    Answer("Card,Info,", "MemSize=2048\r", 0, 100000);
    QCOMPARE(FCard->CardInfo().Values("MemSize"), QByteArray("2048"));
    Answer("Device,Info,Index,", "1", 0, 100000);
    QByteArray reply;
    FCard->ExecCommandStr("Device,Info,Index,", {}, reply);
    // The claim of 100000 is cut to 255, the most that ExecCommandStr() takes, although the script
    // supplied a single byte.
    QCOMPARE(reply.size(), 255);
    Answer("Card,MemRead,0,16", QByteArray(16, 'm'), 0, -40);
    QByteArray memory(16, '\0');
    // A negative length counts as no bytes at all.
    QCOMPARE(FCard->ExecCommand("Card,MemRead,0,16", nullptr, 0, memory.data(), 16), 0);
}

void TestSmartCardFaults::informationLists_data()
{
    // CR ends a line, LF is dropped, and a last piece without CR is still a line. Other bytes
    // below 32 become # with two hexadecimal digits, so a tab gives #09, while 127 and above pass
    // unchanged. The cut at 255 comes after this escaping: 254 letters and a byte 1 make 257
    // characters, of which only the # of #01 still fits.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArrayList>("lines");
    QTest::newRow("CR LF") << QByteArray("A=1\r\nB=2\r\n") << QByteArrayList{"A=1", "B=2"};
    QTest::newRow("empty line") << QByteArray("A=1\r\rB") << QByteArrayList{"A=1", "", "B"};
    QTest::newRow("tab") << QByteArray("X\tY") << QByteArrayList{"X#09Y"};
    QTest::newRow("nothing") << QByteArray() << QByteArrayList{};
    QTest::newRow("byte 31") << QByteArray("a\x1f") << QByteArrayList{"a#1F"};
    QTest::newRow("bytes 127 and 200") << QByteArray("\x7f\xc8") << QByteArrayList{"\x7f\xc8"};
    QTest::newRow("lone LF joins") << QByteArray("ab\ncd") << QByteArrayList{"abcd"};
    QTest::newRow("300 characters") << QByteArray(300, 'z') << QByteArrayList{QByteArray(255, 'z')};
    QTest::newRow("escape cut at 255") << QByteArray(254, 'q') + "\x01" << QByteArrayList{QByteArray(254, 'q') + "#"};
}

void TestSmartCardFaults::informationLists()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArrayList, lines);
    Load();
    FCard->SetActive(true);
    Answer("System,TaskList,", reply);
    // A reference to the component's own list, so the count after the failing read below shows
    // whether that read touched it.
    TStringList& list = FCard->TaskList();
    QByteArrayList read;
    for (qsizetype i = 0; i < list.Count(); ++i)
        read.append(list.Strings(i));
    QCOMPARE(read, lines);

    // A failing read leaves the lines as they were.
    Answer("System,TaskList,", "other\r", 4);
    QVERIFY_THROWS_EXCEPTION(Exception, FCard->TaskList());
    QCOMPARE(list.Count(), lines.size());
}

void TestSmartCardFaults::notificationsWithAnyParameters()
{
    Load();
    FCard->SetActive(true);
    TScriptedDialogs dialogs;
    // A failure names its seed; TRESORIX_SEED replays it.
    const quint32 seed = qEnvironmentVariableIsSet("TRESORIX_SEED")
                             ? quint32(qEnvironmentVariableIntValue("TRESORIX_SEED"))
                             : QRandomGenerator::system()->generate();
    qInfo("notificationsWithAnyParameters: seed %u (TRESORIX_SEED=%u replays it)", seed, seed);
    QRandomGenerator generator(seed);
    auto* random = &generator;
    for (int i = 0; i < 2000; ++i) {
        // About half of the codes fall in 100 to 329, the range of the codes that
        // notificationCodes uses; the others are arbitrary 64-bit values. Code and lParam are
        // drawn in separate statements, which fixes the order of the draws and so lets a seed
        // repeat the run.
        const WPARAM code = random->bounded(2) ? WPARAM(random->bounded(100, 330)) : WPARAM(random->generate64());
        const LPARAM lParam = LPARAM(random->generate64());
        PostMessageA(FCard->WindowHandle(), random->bounded(4) ? TSmartCard::WM_SCARDNOTIFY : UINT(random->generate()),
                     code, lParam);
    }
    QTest::qWait(200);
    for (const QString& event : Events()) {
        // "devices" carries no numbers.
        if (!event.contains('('))
            continue;
        // "lock(1,-2)" becomes "1,-2)" after the bracket, then "1,-2", then the two numbers. Each
        // comes from a single byte of lParam, signed or unsigned, hence the range from -128 to
        // 255.
        const QStringList numbers = event.section('(', 1).chopped(1).split(',');
        for (const QString& number : numbers)
            QVERIFY2(number.toInt() >= -128 && number.toInt() <= 255, qPrintable(event));
    }
    dialogs.Answers.clear();
}

void TestSmartCardFaults::notificationCodes_data()
{
    // The device is the lowest byte, signed: 0xFF is -1. The task sits in bits 16 to 23 and is
    // signed too, so 0x00FE0001 is task -2 on device 1; progress uses the same byte, 0x64 being
    // 100. For a port search that byte is the port and the top one the progress, unsigned:
    // 0xFE030000 is port 3 with 254.
    QTest::addColumn<int>("code");
    QTest::addColumn<qint64>("lParam");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("valid, device -1") << 140 << qint64(0xFF) << QStringList{"valid(-1)"};
    QTest::newRow("terminal error") << 100 << qint64(2) << QStringList{"error(2)"};
    QTest::newRow("lock, task -2") << 160 << qint64(0x00FE0001) << QStringList{"lock(1,-2)"};
    QTest::newRow("progress 100") << 200 << qint64(0x00640000) << QStringList{"progress(0,100)"};
    QTest::newRow("search found") << 301 << qint64(0xFE030000) << QStringList{"search(3,254)"};
    QTest::newRow("search none") << 301 << qint64(0xFF040000) << QStringList{"search(4,255)"};
    QTest::newRow("device list") << 300 << qint64(0) << QStringList{"devices"};
    QTest::newRow("unknown code") << 170 << qint64(0) << QStringList{};
}

void TestSmartCardFaults::notificationCodes()
{
    QFETCH(int, code);
    QFETCH(qint64, lParam);
    QFETCH(QStringList, events);
    Load();
    FCard->SetActive(true);
    PostMessageA(FCard->WindowHandle(), TSmartCard::WM_SCARDNOTIFY, WPARAM(code), LPARAM(lParam));
    // Code 140 would be recorded as valid(0) if the component went by the code without looking at
    // the message number.
    PostMessageA(FCard->WindowHandle(), WM_USER + 111, WPARAM(140), 0); // another message: nobody's
    QTest::qWait(30);
    QCOMPARE(Events(), events);
}

void TestSmartCardFaults::unlockRules()
{
    Load();
    FCard->SetActive(true);
    TScriptedDialogs dialogs;
    // Counts from the start of the test, so the expected numbers below add up from step to step.
    const auto unlocks = [this] { return Log().count("Card,Unlock,"); };
    const auto post = [this](WPARAM code) {
        PostMessageA(FCard->WindowHandle(), TSmartCard::WM_SCARDNOTIFY, code, 0);
        QTest::qWait(20);
    };

    FCard->SetEnabled(false);
    // While the component is disabled no handler is called, yet the card is still unlocked after
    // code 150; code 140 sends nothing.
    post(150);
    post(140);
    QCOMPARE(unlocks(), 1);
    QVERIFY(Events().isEmpty());

    FCard->SetEnabled(true);
    post(150); // handler, no AutoUnlock: nothing sent
    QCOMPARE(Events(), QStringList{"active(0)"});
    QCOMPARE(unlocks(), 1);
    FCard->SetAutoUnlock(true);
    post(150);
    QCOMPARE(unlocks(), 2);
    FCard->OnCardActive = [](QObject*, int) { throw Exception("handler failed"); };
    // The answer must be ready before the post, since the box opens while the notification is
    // handled. The card is unlocked even though the handler throws.
    dialogs.Answer(mrOk);
    post(150);
    QCOMPARE(unlocks(), 3);
    QCOMPARE(dialogs.Texts(), QStringList{"handler failed"});
    FCard->OnCardActive = nullptr;
    FCard->SetAutoUnlock(false);
    post(150); // no handler: unlocked whatever AutoUnlock says
    QCOMPARE(unlocks(), 4);
}

void TestSmartCardFaults::readerMenu()
{
    Load();
    TPopupMenu popup, other;
    TMenuItem parent;
    // Set before the menus are attached, so that their first build has no port items and begins
    // with the separator.
    FCard->SetConfigMaxPort(0);
    FCard->SetConfigPopupMenu(&popup);
    FCard->SetConfigMenuItem(&parent);
    QCOMPARE(popup.Items()->Items(0)->Caption(), QByteArray("-")); // no port items
    FCard->SetConfigMaxPort(4);
    Answer("Device,List,", "Reader A\rReader B\r");
    FCard->SetActive(true);
    // COM1 to COM4, a separator, Autoselect, a separator, the two terminals.
    QCOMPARE(popup.Items()->Count(), 9);
    QCOMPARE(parent.Count(), 9);
    // A terminal's tag is its index plus 1, which keeps 0 free for Autoselect and leaves the
    // negative tags to the ports.
    QCOMPARE(popup.Items()->Items(8)->Tag(), 2);
    // The items of the lists before are let go: as many are left as the two menus show.
    for (int rebuild = 0; rebuild < 5; ++rebuild)
        FCard->SetConfigMaxPort(4);
    // The items are children of the component, not of the menus: two menus with 9 items each make
    // 18, however many rebuilds came before.
    QCOMPARE(FCard->findChildren<TMenuItem*>(QString(), Qt::FindDirectChildrenOnly).size(), 18);

    const auto checked = [](TMenuItem* items) {
        QStringList marked;
        for (qsizetype i = 0; i < items->Count(); ++i) {
            if (items->Items(i)->Checked())
                marked.append(QString::fromLatin1(items->Items(i)->Caption()));
        }
        return marked;
    };
    Answer("Device,Info,Index,", "1");
    Answer("Device,Info,Mode,", "manual");
    // Opening the popup asks the library for index and mode and marks both menus: index 1 in
    // manual mode is tag 2, Reader B.
    popup.OnPopup(&popup);
    QCOMPARE(checked(popup.Items()), QStringList{"Reader B"});
    QCOMPARE(checked(&parent), QStringList{"Reader B"});
    Answer("Device,Info,Mode,", "auto");
    parent.OnClick(&parent);
    // Automatic mode marks tag 0, which the separators share with Autoselect.
    QCOMPARE(checked(popup.Items()), QStringList({"-", "Autoselect", "-"}));
    // An index that is no number marks no terminal, and the mode is compared with regard to case,
    // so "Auto" does not mark Autoselect either.
    Answer("Device,Info,Index,", "x");
    Answer("Device,Info,Mode,", "Auto");
    popup.OnPopup(&popup);
    QVERIFY(checked(popup.Items()).isEmpty());

    // The tag decides the command: -3 searches port 3, while 1 and 0 select tag minus 1, that is
    // terminal 0 and -1 for automatic choice.
    FCard->ConfigItemClick(popup.Items()->Items(2)); // COM3
    FCard->ConfigItemClick(popup.Items()->Items(7)); // Reader A
    FCard->ConfigItemClick(popup.Items()->Items(5)); // Autoselect
    QCOMPARE(Log().mid(Log().size() - 3),
             QStringList({"Device,SearchComPort,3", "Device,Select,0", "Device,Select,-1"}));

    // A click whose command fails shows the error box; a terminal that comes or goes meanwhile rebuilds the menu, and
    // the item clicked is let go only once its click is done.
    {
        TScriptedDialogs dialogs;
        Answer("Device,SearchComPort,3", {}, 3);
        // A QPointer turns null when its object is deleted and does not keep it alive, so it shows
        // exactly when the item goes.
        const QPointer<TMenuItem> clicked = popup.Items()->Items(2);
        bool aliveInTheBox = false;
        dialogs.Answer(mrOk);
        dialogs.Meanwhile([&] {
            FCard->SetConfigMaxPort(4);
            // Carries out pending deleteLater() calls at once. An item merely queued for deletion
            // by the rebuild would be gone here, while its Click() is still running.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            aliveInTheBox = !clicked.isNull();
        });
        clicked->Click();
        QCOMPARE(dialogs.Shown.size(), 1);
        QVERIFY(aliveInTheBox);
        QTRY_VERIFY(clicked.isNull());
    }

    FCard->SetConfigPopupMenu(&other);
    // Attaching another popup empties the former one and removes its handler, and the new one is
    // filled without a new activation.
    QCOMPARE(popup.Items()->Count(), 0);
    QVERIFY(!popup.OnPopup);
    QCOMPARE(other.Items()->Count(), 9);
    // The menus are local and end with this function, but the component lives until cleanup(), so
    // it has to let go of them first.
    FCard->SetConfigMenuItem(nullptr);
    FCard->SetConfigPopupMenu(nullptr);
}

QTEST_MAIN(TestSmartCardFaults)
#include "TestSmartCardFaults.moc"
