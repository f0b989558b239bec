#include "ProgressBar.h"

#include <QTest>

class TestProgressBar : public QObject {
    Q_OBJECT

private slots:
    void newBar();
    void positionStaysInRange_data();
    void positionStaysInRange();
    void stepIt();
};

void TestProgressBar::newBar()
{
    TProgressBar bar;
    QCOMPARE(bar.Min(), 0);
    QCOMPARE(bar.Max(), 100);
    QCOMPARE(bar.Position(), 0);
    QCOMPARE(bar.value(), 0);
}

void TestProgressBar::positionStaysInRange_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("expected");

    QTest::newRow("inside") << 0 << 100 << 42 << 42;
    QTest::newRow("above") << 0 << 100 << 250 << 100;
    QTest::newRow("below") << 0 << 100 << -5 << 0;
    QTest::newRow("card-sized range") << 0 << 256 << 300 << 256;
    QTest::newRow("largest range") << 0 << 2147483647 << 18 << 18;
}

void TestProgressBar::positionStaysInRange()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, position);
    QFETCH(int, expected);
    TProgressBar bar;
    bar.SetRange(min, max);
    bar.SetPosition(position);
    QCOMPARE(bar.Position(), expected);
    QCOMPARE(bar.value(), expected);
}

void TestProgressBar::stepIt()
{
    TProgressBar bar;
    bar.SetPosition(80);
    bar.SetMax(50); // a new range pulls the position in
    QCOMPARE(bar.Position(), 50);
    QCOMPARE(bar.value(), 50);
    bar.SetMax(100);
    bar.SetStep(1);
    bar.SetPosition(99);
    bar.StepIt();
    QCOMPARE(bar.Position(), 100);
    bar.StepIt();
    QCOMPARE(bar.Position(), 0);
}

QTEST_MAIN(TestProgressBar)
#include "TestProgressBar.moc"
