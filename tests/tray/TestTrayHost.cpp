#include "Icon.h"
#include "RecordingShell.h"
#include "ShellNotifyIcon.h"

#include <QPixmap>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

// A real X display with a real tray host: the icon must reach the tray, and a double click on it must come back as
// the shell's callbacks.
class TestTrayHost : public QObject {
    Q_OBJECT

private slots:
    void iconReachesTheTrayAndReportsADoubleClick();
};

void TestTrayHost::iconReachesTheTrayAndReportsADoubleClick()
{
    TRecordingShell shell;
    QTRY_VERIFY_WITH_TIMEOUT(SystemTrayAvailable(), 15000);

    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::red);
    TIcon image;
    image.SetImage(QIcon(pixmap));
    TNotifyIcon icon;
    icon.SetEnabledIcon(&image);
    QStringList events;
    icon.OnClick = [&](QObject*) { events.append("click"); };
    icon.OnDblClick = [&](QObject*) { events.append("double click"); };

    QTRY_VERIFY(shell.TrayIcon(NotifyWnd()->Handle(), icon.Id()));
    QSystemTrayIcon* tray = shell.TrayIcon(NotifyWnd()->Handle(), icon.Id());
    QVERIFY(tray->isVisible());
    // The tray host has embedded the icon once it has a place on the screen.
    QTRY_VERIFY_WITH_TIMEOUT(!tray->geometry().isEmpty(), 15000);
    QTest::qWait(300);

    const QPoint centre = tray->geometry().center();
    const int result =
        QProcess::execute("xdotool", {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click",
                                      "--repeat", "2", "--delay", "60", "1"});
    QCOMPARE(result, 0);
    QTRY_COMPARE_WITH_TIMEOUT(events, QStringList({"click", "double click", "click"}), 5000);
}

QTEST_MAIN(TestTrayHost)
#include "TestTrayHost.moc"
