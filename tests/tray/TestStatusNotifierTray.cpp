#include "Icon.h"
#include "RecordingShell.h"
#include "ShellNotifyIcon.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QMutex>
#include <QPixmap>
#include <QStyleHints>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString ShellConnection = QStringLiteral("tresorix-test-shell");

} // namespace

// What a desktop with a D-Bus tray runs: the watcher with which status notifier items register. This one also tells
// that a host is there to show them, and remembers where each item is.
class TStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ IsStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ RegisteredStatusNotifierItems)

public:
    struct TItem {
        QString Service;
        QString Path;
    };

    bool IsStatusNotifierHostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }
    QStringList RegisteredStatusNotifierItems() const
    {
        QStringList items;
        for (const TItem& item : Items())
            items.append(item.Service + item.Path);
        return items;
    }

    QList<TItem> Items() const
    {
        const QMutexLocker lock(&FMutex);
        return FItems;
    }

public slots:
    // An item names its bus name (its object then is /StatusNotifierItem) or only its object path on the caller's
    // connection.
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message)
    {
        TItem item{serviceOrPath, QStringLiteral("/StatusNotifierItem")};
        if (serviceOrPath.startsWith(u'/'))
            item = {message.service(), serviceOrPath};
        const QMutexLocker lock(&FMutex);
        FItems.append(item);
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    mutable QMutex FMutex;
    QList<TItem> FItems;
};

// The D-Bus tray on a private session bus: Qt shows the icon as a status notifier item when a watcher is there, and
// reports only activations, never a double click. The test plays the desktop shell and calls the item's Activate.
class TestStatusNotifierTray : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void activationsBecomeClicksAndDoubleClicks();
    void cleanupTestCase();

private:
    void Call(const TStatusNotifierWatcher::TItem& item, const QString& method);

    QThread FWatcherThread;
    TStatusNotifierWatcher* FWatcher = nullptr;
};

// The watcher answers on a connection and thread of its own, as it would in the desktop's own process.
void TestStatusNotifierTray::initTestCase()
{
    QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run under a private session bus");
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, ShellConnection);
    QVERIFY2(bus.isConnected(), qPrintable(bus.lastError().message()));
    FWatcher = new TStatusNotifierWatcher;
    FWatcher->moveToThread(&FWatcherThread);
    connect(&FWatcherThread, &QThread::finished, FWatcher, &QObject::deleteLater);
    FWatcherThread.start();
    QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), FWatcher,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    QVERIFY(bus.registerService(WatcherService));
}

void TestStatusNotifierTray::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(ShellConnection);
    FWatcherThread.quit();
    FWatcherThread.wait();
}

void TestStatusNotifierTray::Call(const TStatusNotifierWatcher::TItem& item, const QString& method)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(item.Service, item.Path, QStringLiteral("org.kde.StatusNotifierItem"), method);
    call.setArguments({0, 0}); // where on the screen the user clicked
    QVERIFY(QDBusConnection(ShellConnection).send(call));
}

void TestStatusNotifierTray::activationsBecomeClicksAndDoubleClicks()
{
    TRecordingShell shell;
    QVERIFY(SystemTrayAvailable());

    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::red);
    TIcon image;
    image.SetImage(QIcon(pixmap));
    TNotifyIcon icon;
    icon.SetEnabledIcon(&image);
    QStringList events;
    icon.OnClick = [&](QObject*) { events.append("click"); };
    icon.OnDblClick = [&](QObject*) { events.append("double click"); };
    icon.OnRightClick = [&](QObject*) { events.append("right click"); };

    // The icon reaches the desktop as a status notifier item, not through the X tray.
    QTRY_COMPARE_WITH_TIMEOUT(FWatcher->Items().size(), 1, 15000);
    QVERIFY(shell.TrayIcon(NotifyWnd()->Handle(), icon.Id()));
    const TStatusNotifierWatcher::TItem item = FWatcher->Items().first();

    // A double click on the item: the desktop shell calls Activate twice.
    Call(item, QStringLiteral("Activate"));
    Call(item, QStringLiteral("Activate"));
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList({"click", "double click", "click"}), 5000);

    // Two clicks further apart than the double-click time stay two clicks.
    events.clear();
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    Call(item, QStringLiteral("Activate"));
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{"click"}, 5000);
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    Call(item, QStringLiteral("Activate"));
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList({"click", "click"}), 5000);

    events.clear();
    Call(item, QStringLiteral("ContextMenu"));
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{"right click"}, 5000);
}

QTEST_MAIN(TestStatusNotifierTray)
#include "TestStatusNotifierTray.moc"
