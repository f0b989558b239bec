#include "Icon.h"
#include "Menus.h"
#include "RecordingShell.h"
#include "ShellNotifyIcon.h"
#include "SysUtils.h"

#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

QIcon Colour(Qt::GlobalColor colour)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

// Lets the event loop hand out the posted update requests and callbacks.
void Flush()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

QByteArray TipOf(const NOTIFYICONDATAA& data)
{
    return QByteArray(data.szTip);
}

} // namespace

class TestNotifyIcon : public QObject {
    Q_OBJECT

private slots:
    void init() { FShell.Calls.clear(); }
    void aBurstBeforeTheLoopEndsInOneAdd();
    void everyLaterChangeIsOneModify();
    void tipIsCutTo63Bytes_data();
    void tipIsCutTo63Bytes();
    void enabledChoosesTheImage();
    void sameValuesDoNothing();
    void visibleRemovesAtOnceAndAddsLater();
    void refusalsOfTheShellAreNotLookedAt();
    void doubleClickReportsClickDoubleClickClick();
    void rightClick_data();
    void rightClick();
    void iconsShareOneWindow();
    void requestsForAGoneIconAreDropped();
    void assign();
    void iconImages();

private:
    QList<DWORD> Calls() const { return FShell.Messages(); }
    const NOTIFYICONDATAA& LastRecord() const { return FShell.Calls.last().Data; }

    TRecordingShell FShell;
};

void TestNotifyIcon::aBurstBeforeTheLoopEndsInOneAdd()
{
    QVERIFY(!SystemTrayAvailable()); // offscreen: the calls are taken all the same

    TIcon image;
    image.SetImage(Colour(Qt::red));
    TNotifyIcon icon;
    icon.SetDisabledIcon(&image);
    icon.SetEnabledIcon(&image);
    icon.SetTip("Tresorix");
    QVERIFY(FShell.Calls.isEmpty());
    Flush();
    QCOMPARE(Calls(), QList<DWORD>{NIM_ADD});
    const NOTIFYICONDATAA& record = LastRecord();
    QCOMPARE(record.cbSize, DWORD(88));
    QCOMPARE(record.hWnd, NotifyWnd()->Handle());
    QCOMPARE(record.uID, icon.Id());
    QCOMPARE(record.uFlags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    QCOMPARE(record.uCallbackMessage, UINT(1025));
    QCOMPARE(record.hIcon, icon.EnabledIcon()->Handle());
    QVERIFY(record.hIcon != 0);
    QCOMPARE(TipOf(record), QByteArray("Tresorix"));
    QVERIFY(FShell.TrayIcon(record.hWnd, record.uID));
}

void TestNotifyIcon::everyLaterChangeIsOneModify()
{
    TNotifyIcon icon;
    Flush();
    QCOMPARE(Calls(), QList<DWORD>{NIM_ADD}); // an empty tip and no image still add
    QCOMPARE(TipOf(LastRecord()), QByteArray());
    QCOMPARE(LastRecord().hIcon, HICON(0));
    icon.SetTip("a");
    icon.SetTip("b");
    TIcon image;
    image.SetImage(Colour(Qt::blue));
    icon.SetEnabledIcon(&image);
    Flush();
    QCOMPARE(Calls(), QList<DWORD>({NIM_ADD, NIM_MODIFY, NIM_MODIFY, NIM_MODIFY}));
    QCOMPARE(TipOf(LastRecord()), QByteArray("b"));
}

void TestNotifyIcon::tipIsCutTo63Bytes_data()
{
    QTest::addColumn<QByteArray>("tip");
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("100 characters") << QByteArray(100, 'x') << QByteArray(63, 'x');
    QTest::newRow("63 characters") << QByteArray(63, 'y') << QByteArray(63, 'y');
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestNotifyIcon::tipIsCutTo63Bytes()
{
    QFETCH(QByteArray, tip);
    QFETCH(QByteArray, kept);
    TNotifyIcon icon;
    icon.SetTip(tip);
    QCOMPARE(icon.Tip(), kept);
    Flush();
    QCOMPARE(TipOf(LastRecord()), kept);
}

void TestNotifyIcon::enabledChoosesTheImage()
{
    TIcon red, green, blue;
    red.SetImage(Colour(Qt::red));
    green.SetImage(Colour(Qt::green));
    blue.SetImage(Colour(Qt::blue));
    TNotifyIcon icon;
    icon.SetEnabledIcon(&red);
    icon.SetDisabledIcon(&green);
    Flush();
    QCOMPARE(LastRecord().hIcon, icon.EnabledIcon()->Handle());

    icon.SetEnabled(false);
    Flush();
    QCOMPARE(LastRecord().hIcon, icon.DisabledIcon()->Handle());
    FShell.Calls.clear();
    icon.SetEnabledIcon(&blue); // not the image shown: nothing
    Flush();
    QVERIFY(FShell.Calls.isEmpty());
    icon.SetEnabled(true);
    Flush();
    QCOMPARE(Calls(), QList<DWORD>{NIM_MODIFY});
    QCOMPARE(LastRecord().hIcon, icon.EnabledIcon()->Handle());
    QCOMPARE(IconOfHandle(LastRecord().hIcon).pixmap(16).toImage().pixelColor(0, 0), QColor(Qt::blue));
}

void TestNotifyIcon::sameValuesDoNothing()
{
    TNotifyIcon icon;
    Flush();
    FShell.Calls.clear();
    icon.SetEnabled(true);
    icon.SetVisible(true);
    Flush();
    QVERIFY(FShell.Calls.isEmpty());
}

void TestNotifyIcon::visibleRemovesAtOnceAndAddsLater()
{
    TNotifyIcon icon;
    Flush();
    icon.SetVisible(false);
    QCOMPARE(Calls(), QList<DWORD>({NIM_ADD, NIM_DELETE}));
    QVERIFY(!FShell.TrayIcon(NotifyWnd()->Handle(), icon.Id()));
    icon.SetTip("while hidden"); // no request while hidden
    Flush();
    QCOMPARE(FShell.Calls.size(), 2);
    icon.SetVisible(true);
    QCOMPARE(FShell.Calls.size(), 2);
    Flush();
    QCOMPARE(Calls(), QList<DWORD>({NIM_ADD, NIM_DELETE, NIM_ADD}));
    QCOMPARE(TipOf(LastRecord()), QByteArray("while hidden"));

    // Hidden before its first request was handled: no shell call at all.
    FShell.Calls.clear();
    TNotifyIcon pending;
    pending.SetVisible(false);
    Flush();
    QVERIFY(FShell.Calls.isEmpty());
}

// A failed add still counts as added: later changes go out as modifies, and hiding deletes.
void TestNotifyIcon::refusalsOfTheShellAreNotLookedAt()
{
    FShell.Refuse = true;
    TNotifyIcon icon;
    Flush();
    icon.SetTip("after a refused add");
    Flush();
    icon.SetVisible(false);
    FShell.Refuse = false;
    QCOMPARE(Calls(), QList<DWORD>({NIM_ADD, NIM_MODIFY, NIM_DELETE}));
    QVERIFY(!FShell.TrayIcon(NotifyWnd()->Handle(), icon.Id()));
}

void TestNotifyIcon::doubleClickReportsClickDoubleClickClick()
{
    TNotifyIcon icon;
    QStringList events;
    icon.OnClick = [&](QObject* sender) {
        QCOMPARE(sender, &icon);
        events.append("click");
    };
    icon.OnDblClick = [&](QObject*) { events.append("double click"); };
    Flush();
    QSystemTrayIcon* tray = FShell.TrayIcon(NotifyWnd()->Handle(), icon.Id());
    QVERIFY(tray);
    // What the desktop reports for a double click: the first click, then the double click.
    emit tray->activated(QSystemTrayIcon::Trigger);
    emit tray->activated(QSystemTrayIcon::DoubleClick);
    emit tray->activated(QSystemTrayIcon::MiddleClick); // ignored
    Flush();
    QCOMPARE(events, QStringList({"click", "double click", "click"}));
}

void TestNotifyIcon::rightClick_data()
{
    QTest::addColumn<bool>("handler");
    QTest::addColumn<bool>("menu");
    QTest::addColumn<bool>("autoPopup");
    QTest::addColumn<bool>("opens");

    QTest::newRow("handler set") << true << true << true << false;
    QTest::newRow("menu opens") << false << true << true << true;
    QTest::newRow("no auto popup") << false << true << false << false;
    QTest::newRow("no menu") << false << false << true << false;
}

void TestNotifyIcon::rightClick()
{
    QFETCH(bool, handler);
    QFETCH(bool, menu);
    QFETCH(bool, autoPopup);
    QFETCH(bool, opens);

    TPopupMenu popup;
    auto* item = new TMenuItem(&popup);
    item->SetCaption("&Close Tresorix");
    popup.Items()->Add(item);
    popup.SetAutoPopup(autoPopup);
    bool opened = false;
    popup.OnPopup = [&](QObject*) {
        opened = true;
        QTimer::singleShot(0, [&popup] {
            if (popup.OpenMenu())
                popup.OpenMenu()->close();
        });
    };
    TNotifyIcon icon;
    int rightClicks = 0;
    if (handler)
        icon.OnRightClick = [&](QObject*) { ++rightClicks; };
    if (menu)
        icon.SetPopupMenu(&popup);
    Flush();
    PostMessageA(NotifyWnd()->Handle(), TNotifyIcon::CallbackMessage, icon.Id(), WM_RBUTTONUP);
    Flush();
    QCOMPARE(opened, opens);
    QCOMPARE(rightClicks, handler ? 1 : 0);
}

void TestNotifyIcon::iconsShareOneWindow()
{
    auto first = std::make_unique<TNotifyIcon>();
    TNotifyWnd* window = NotifyWnd();
    const HWND handle = window->Handle();
    auto second = std::make_unique<TNotifyIcon>();
    QCOMPARE(NotifyWnd(), window);
    QVERIFY(first->Id() != second->Id());
    first.reset();
    QCOMPARE(NotifyWnd(), window);
    second.reset();
    QCOMPARE(NotifyWnd(), nullptr);
    TNotifyIcon third;
    QVERIFY(NotifyWnd()->Handle() != handle);
}

// Several icons: one goes while requests and callbacks for it are queued; they must not reach it.
void TestNotifyIcon::requestsForAGoneIconAreDropped()
{
    TNotifyIcon keeper;
    Flush();
    auto gone = std::make_unique<TNotifyIcon>();
    int clicks = 0;
    gone->OnClick = [&](QObject*) { ++clicks; };
    Flush();
    gone->SetTip("queued");
    PostMessageA(NotifyWnd()->Handle(), TNotifyIcon::CallbackMessage, gone->Id(), WM_LBUTTONUP);
    FShell.Calls.clear();
    gone.reset();
    QCOMPARE(Calls(), QList<DWORD>{NIM_DELETE});
    Flush();
    QCOMPARE(Calls(), QList<DWORD>{NIM_DELETE});
    QCOMPARE(clicks, 0);
}

void TestNotifyIcon::assign()
{
    TIcon image;
    image.SetImage(Colour(Qt::yellow));
    TPopupMenu popup;
    TNotifyIcon source;
    source.SetEnabledIcon(&image);
    source.SetTip("source");
    source.SetEnabled(false);
    source.SetPopupMenu(&popup);
    int clicks = 0;
    source.OnClick = [&](QObject*) { ++clicks; };

    TNotifyIcon copy;
    copy.Assign(&source);
    QCOMPARE(copy.Tip(), QByteArray("source"));
    QVERIFY(!copy.Enabled());
    QCOMPARE(copy.PopupMenu(), &popup);
    QVERIFY(!copy.EnabledIcon()->Empty());
    QVERIFY(copy.EnabledIcon() != source.EnabledIcon()); // the images are copied, not shared
    copy.OnClick(&copy);
    QCOMPARE(clicks, 1);

    QObject other;
    QVERIFY_THROWS_EXCEPTION(EConvertError, copy.Assign(&other));
    QVERIFY_THROWS_EXCEPTION(EConvertError, copy.Assign(nullptr));
}

void TestNotifyIcon::iconImages()
{
    TIcon icon;
    QCOMPARE(icon.Handle(), HICON(0));
    int changes = 0;
    icon.OnChange = [&](QObject* sender) {
        QCOMPARE(sender, &icon);
        ++changes;
    };
    TIcon source;
    source.SetImage(Colour(Qt::red));
    icon.Assign(&source);
    const HICON handle = icon.Handle();
    QVERIFY(handle != 0);
    QCOMPARE(icon.Handle(), handle);
    icon.Assign(nullptr);
    QVERIFY(icon.Empty());
    QCOMPARE(icon.Handle(), HICON(0));
    QVERIFY(IconOfHandle(handle).isNull());
    QCOMPARE(changes, 2);
}

QTEST_MAIN(TestNotifyIcon)
#include "TestNotifyIcon.moc"
