#include "ShellApi.h"
#include "TrayActivation.h"

#include <QTest>

namespace {

constexpr int DoubleClickTime = 400;

// "T120" is an activation at 120 ms, "D" a double click, "C" a context click, "M" a middle click, "U" an unknown one.
void Play(TTrayActivation& activation, const QString& script)
{
    for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
        QSystemTrayIcon::ActivationReason reason = QSystemTrayIcon::Unknown;
        switch (step[0].toLatin1()) {
        case 'T': reason = QSystemTrayIcon::Trigger; break;
        case 'D': reason = QSystemTrayIcon::DoubleClick; break;
        case 'C': reason = QSystemTrayIcon::Context; break;
        case 'M': reason = QSystemTrayIcon::MiddleClick; break;
        default: break;
        }
        activation.Activated(reason, step.mid(1).toLongLong(), DoubleClickTime);
    }
}

QString NameOf(UINT mouseMessage)
{
    switch (mouseMessage) {
    case WM_LBUTTONUP: return "up";
    case WM_LBUTTONDBLCLK: return "double";
    case WM_RBUTTONUP: return "right";
    case WM_MBUTTONUP: return "middle";
    default: return QString::number(mouseMessage);
    }
}

} // namespace

// The desktops' activations of a tray icon, as the X tray and the D-Bus tray report them, and the shell's mouse
// messages they must become.
class TestTrayActivation : public QObject {
    Q_OBJECT

private slots:
    void activationsBecomeMouseMessages_data();
    void activationsBecomeMouseMessages();
};

void TestTrayActivation::activationsBecomeMouseMessages_data()
{
    QTest::addColumn<QString>("activations");
    QTest::addColumn<QString>("messages");

    QTest::newRow("a click") << "T0"
                             << "up";
    QTest::newRow("D-Bus tray: double click from two activations") << "T0 T250"
                                                                   << "up double up";
    QTest::newRow("X tray: its own double click follows the second press") << "T0 T250 D250"
                                                                           << "up double up";
    QTest::newRow("X tray: a double click our clock saw as slow still counts") << "T0 T420 D420"
                                                                               << "up up double up";
    QTest::newRow("X tray: a double click reported alone") << "T0 D100"
                                                           << "up double up";
    QTest::newRow("two slow clicks") << "T0 T500"
                                     << "up up";
    QTest::newRow("the double-click time itself is too slow") << "T0 T400"
                                                              << "up up";
    QTest::newRow("a third quick activation is a click") << "T0 T100 T200"
                                                         << "up double up up";
    QTest::newRow("four quick activations are two double clicks") << "T0 T100 T200 T300"
                                                                  << "up double up up double up";
    QTest::newRow("X tray: triple click") << "T0 T100 D100 T200"
                                          << "up double up up";
    QTest::newRow("X tray: two double clicks") << "T0 T100 D100 T600 T700 D700"
                                               << "up double up up double up";
    QTest::newRow("right and middle clicks") << "C0 M50"
                                             << "right middle";
    QTest::newRow("a right click between two clicks parts them") << "T0 C50 T100"
                                                                 << "up right up";
    QTest::newRow("unknown activations are ignored") << "U0 T10 U20 T30"
                                                     << "up double up";
}

void TestTrayActivation::activationsBecomeMouseMessages()
{
    QFETCH(QString, activations);
    QFETCH(QString, messages);
    QStringList posted;
    TTrayActivation activation([&posted](UINT mouseMessage) { posted.append(NameOf(mouseMessage)); });
    Play(activation, activations);
    QCOMPARE(posted.join(u' '), messages);
}

QTEST_GUILESS_MAIN(TestTrayActivation)
#include "TestTrayActivation.moc"
