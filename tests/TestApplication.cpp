#include "Application.h"
#include "Exception.h"
#include "Messages.h"
#include "ScriptedDialogs.h"
#include "Timer.h"

#include <QPushButton>
#include <QTest>

class TestApplication : public QObject {
    Q_OBJECT

private slots:
    void errorsOfHandlersReachTheErrorBox_data();
    void errorsOfHandlersReachTheErrorBox();
    void guardedSignalHandlers();
    void minimiseIsReportedAfterTheWindowWentDown();
    void restoreBringsTheWindowBack();
    void title();

private:
    TApplication FApplication;
};

void TestApplication::errorsOfHandlersReachTheErrorBox_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("timer") << "timer";
    QTest::newRow("message") << "message";
}

void TestApplication::errorsOfHandlersReachTheErrorBox()
{
    QFETCH(QString, source);
    TScriptedDialogs dialogs;
    dialogs.Answer(mrOk);
    TTimer timer;
    HWND window = 0;
    if (source == "timer") {
        timer.SetInterval(5);
        timer.SetOnTimer([&](QObject*) {
            timer.SetEnabled(false);
            throw Exception("Datei nicht gefunden");
        });
    } else {
        window = AllocateHWnd([](TMessage&) { throw Exception("Datei nicht gefunden"); });
        PostMessageA(window, WM_USER, 0, 0);
    }
    QTRY_COMPARE(dialogs.Shown.size(), 1);
    QCOMPARE(dialogs.Shown[0].Text, QStringLiteral("Datei nicht gefunden"));
    QCOMPARE(dialogs.Shown[0].Type, mtError);
    QCOMPARE(dialogs.Shown[0].Buttons, TMsgDlgButtons(mbOK));
    DeallocateHWnd(window);
}

void TestApplication::guardedSignalHandlers()
{
    TScriptedDialogs dialogs;
    dialogs.Answer(mrOk);
    dialogs.Answer(mrOk);
    QPushButton button;
    ConnectGuarded(&button, &QPushButton::clicked, &button, [] { throw std::runtime_error("plain error"); });
    button.click();
    QCOMPARE(dialogs.Texts(), QStringList{"plain error"});
    QPushButton other;
    ConnectGuarded(&other, &QPushButton::clicked, &other, [] { throw 42; });
    other.click();
    QCOMPARE(dialogs.Texts().last(), QStringLiteral("Unbekannter Fehler"));
}

void TestApplication::minimiseIsReportedAfterTheWindowWentDown()
{
    QWidget form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    FApplication.SetMainForm(&form);
    int minimised = 0;
    bool wasMinimised = false;
    FApplication.OnMinimize = [&](QObject*) {
        ++minimised;
        wasMinimised = form.isMinimized();
    };
    form.showMinimized();
    QTRY_COMPARE(minimised, 1);
    QVERIFY(wasMinimised);
    FApplication.OnMinimize = nullptr;
    FApplication.SetMainForm(nullptr);
}

void TestApplication::restoreBringsTheWindowBack()
{
    QWidget form;
    form.show();
    FApplication.SetMainForm(&form);
    FApplication.Restore(); // not minimised: nothing
    QVERIFY(!form.isMinimized());
    form.showMinimized();
    QTRY_VERIFY(form.isMinimized());
    FApplication.Restore();
    QVERIFY(!form.isMinimized());
    FApplication.SetMainForm(nullptr);
}

void TestApplication::title()
{
    FApplication.SetTitle("Tresorix");
    QCOMPARE(FApplication.Title(), QStringLiteral("Tresorix"));
    QCOMPARE(&Application(), &FApplication);
}

QTEST_MAIN(TestApplication)
#include "TestApplication.moc"
