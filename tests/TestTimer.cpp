#include "Timer.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

// The timer's rhythm is read from its remaining time, so that no test waits through an interval to see it, and set
// against a clock of the test's own, so that no margin decides what a slow machine may take.
class TestTimer : public QObject {
    Q_OBJECT

private slots:
    void newTimerHasNoHandlerAndDoesNotRun();
    void enablingARunningTimerKeepsItsRhythm();
    void disabledToEnabledStartsAFreshInterval();
    void sameIntervalKeepsItsRhythmANewOneRestarts();
    void ticksWithItsHandler();
    void errorsInTheHandlerStayInside();
};

namespace {
const TNotifyEvent Nothing = [](QObject*) {};
}

void TestTimer::newTimerHasNoHandlerAndDoesNotRun()
{
    TTimer timer;
    QVERIFY(timer.Enabled());
    QCOMPARE(timer.Interval(), 1000);
    QVERIFY(!timer.Running());
    timer.SetInterval(10);
    QTest::qWait(40);
    QVERIFY(!timer.Running());
}

void TestTimer::enablingARunningTimerKeepsItsRhythm()
{
    TTimer timer;
    timer.SetInterval(60000);
    timer.SetOnTimer(Nothing);
    QTRY_VERIFY(timer.RemainingTime() < 59990);
    const int before = timer.RemainingTime();
    timer.SetEnabled(true);
    QVERIFY(timer.RemainingTime() <= before);
}

void TestTimer::disabledToEnabledStartsAFreshInterval()
{
    TTimer timer;
    timer.SetInterval(60000);
    timer.SetOnTimer(Nothing);
    QTRY_VERIFY(timer.RemainingTime() < 59990);
    timer.SetEnabled(false);
    QVERIFY(!timer.Running());
    QElapsedTimer since;
    since.start();
    timer.SetEnabled(true);
    QVERIFY(timer.Running());
    QVERIFY(timer.RemainingTime() >= 60000 - since.elapsed() - 1);
}

void TestTimer::sameIntervalKeepsItsRhythmANewOneRestarts()
{
    TTimer timer;
    timer.SetInterval(60000);
    timer.SetOnTimer(Nothing);
    QTRY_VERIFY(timer.RemainingTime() < 59990);
    const int before = timer.RemainingTime();
    timer.SetInterval(60000);
    QVERIFY(timer.RemainingTime() <= before);
    QElapsedTimer since;
    since.start();
    timer.SetInterval(50000);
    QVERIFY(timer.RemainingTime() >= 50000 - since.elapsed() - 1);
    timer.SetInterval(0);
    QVERIFY(!timer.Running());
}

void TestTimer::ticksWithItsHandler()
{
    TTimer timer;
    int ticks = 0;
    QObject* sender = nullptr;
    timer.SetInterval(5);
    timer.SetOnTimer([&](QObject* s) {
        sender = s;
        if (++ticks == 3)
            timer.SetEnabled(false);
    });
    QTRY_COMPARE(ticks, 3);
    QCOMPARE(sender, &timer);
    QVERIFY(!timer.Running());
    timer.SetOnTimer({});
    timer.SetEnabled(true);
    QVERIFY(!timer.Running());
}

void TestTimer::errorsInTheHandlerStayInside()
{
    TTimer timer;
    int ticks = 0;
    timer.SetInterval(5);
    timer.SetOnTimer([&](QObject*) {
        if (++ticks == 2)
            timer.SetEnabled(false);
        throw std::runtime_error("tick failed");
    });
    QTRY_COMPARE(ticks, 2);
}

QTEST_GUILESS_MAIN(TestTimer)
#include "TestTimer.moc"
