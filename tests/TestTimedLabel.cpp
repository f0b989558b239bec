#include "TimedLabel.h"
#include "Timer.h"

#include <QTest>

// The delays are checked on the label's timers (armed, interval, handler) and their ticks driven by hand; one case
// lets short real delays run out.
class TestTimedLabel : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup() { delete FLabel; }
    void delays_data();
    void delays();
    void aNewWriteRestartsTheDisappearDelay();
    void onlyTheLastOfQuickWritesAppears();
    void disappearAfterIsReadWhenTheTextAppears();
    void emptyTextStillArmsTheDisappearDelay();
    void realDelaysRunOut();

private:
    bool Appearing() const { return FLabel->AppearTimer()->Running(); }
    bool Disappearing() const { return FLabel->DisappearTimer()->Running(); }
    TTimedLabel* FLabel = nullptr;
};

void TestTimedLabel::init()
{
    FLabel = new TTimedLabel;
    QVERIFY(!Appearing());
    QVERIFY(!Disappearing());
}

void TestTimedLabel::delays_data()
{
    QTest::addColumn<int>("appear");
    QTest::addColumn<int>("disappear");
    QTest::addColumn<bool>("shownAtOnce");
    QTest::addColumn<bool>("disappearArmed");

    QTest::newRow("no delays") << 0 << 0 << true << false;
    QTest::newRow("status label") << 0 << 5000 << true << true;
    QTest::newRow("negative as zero") << -5 << -1 << true << false;
    QTest::newRow("appear delay") << 1000 << 0 << false << false;
    QTest::newRow("both delays") << 1000 << 2000 << false << false;
}

void TestTimedLabel::delays()
{
    QFETCH(int, appear);
    QFETCH(int, disappear);
    QFETCH(bool, shownAtOnce);
    QFETCH(bool, disappearArmed);
    FLabel->SetAppearAfter(appear);
    FLabel->SetDisappearAfter(disappear);

    FLabel->SetText("scard32.dll found!");
    QCOMPARE(FLabel->Caption(), shownAtOnce ? QByteArray("scard32.dll found!") : QByteArray());
    QCOMPARE(FLabel->text(), shownAtOnce ? QStringLiteral("scard32.dll found!") : QString());
    QCOMPARE(Appearing(), !shownAtOnce);
    QCOMPARE(Disappearing(), disappearArmed);
    if (!shownAtOnce) {
        QCOMPARE(FLabel->AppearTimer()->Interval(), appear);
        FLabel->AppearTimer()->OnTimer()(FLabel->AppearTimer());
        QCOMPARE(FLabel->Caption(), QByteArray("scard32.dll found!"));
        QVERIFY(!Appearing());
        QCOMPARE(Disappearing(), disappear > 0);
    }
    if (Disappearing()) {
        QCOMPARE(FLabel->DisappearTimer()->Interval(), disappear);
        FLabel->DisappearTimer()->OnTimer()(FLabel->DisappearTimer());
        QCOMPARE(FLabel->Caption(), QByteArray());
        QVERIFY(!Disappearing());
    }
}

void TestTimedLabel::aNewWriteRestartsTheDisappearDelay()
{
    FLabel->SetDisappearAfter(60000);
    FLabel->SetText("first");
    QTest::qWait(300);
    QVERIFY(FLabel->DisappearTimer()->RemainingTime() <= 59800);
    FLabel->SetText("first");
    QVERIFY(FLabel->DisappearTimer()->RemainingTime() > 59800);
    FLabel->SetText("second");
    QCOMPARE(FLabel->Caption(), QByteArray("second"));
}

void TestTimedLabel::onlyTheLastOfQuickWritesAppears()
{
    FLabel->SetAppearAfter(1000);
    FLabel->SetDisappearAfter(0);
    FLabel->SetText("shown before");
    FLabel->AppearTimer()->OnTimer()(FLabel->AppearTimer());
    QCOMPARE(FLabel->Caption(), QByteArray("shown before"));

    for (const char* text : {"one", "two", "three"}) {
        FLabel->SetText(text);
        QCOMPARE(FLabel->Caption(), QByteArray()); // blank while the delay runs, also after a shown text
    }
    FLabel->AppearTimer()->OnTimer()(FLabel->AppearTimer());
    QCOMPARE(FLabel->Caption(), QByteArray("three"));
}

void TestTimedLabel::disappearAfterIsReadWhenTheTextAppears()
{
    FLabel->SetAppearAfter(1000);
    FLabel->SetText("text");
    FLabel->SetDisappearAfter(3000);
    FLabel->AppearTimer()->OnTimer()(FLabel->AppearTimer());
    QVERIFY(Disappearing());
    QCOMPARE(FLabel->DisappearTimer()->Interval(), 3000);
    FLabel->SetDisappearAfter(10);
    QCOMPARE(FLabel->DisappearTimer()->Interval(), 3000);
}

void TestTimedLabel::emptyTextStillArmsTheDisappearDelay()
{
    FLabel->SetDisappearAfter(5000);
    FLabel->SetText("something");
    FLabel->SetText(QByteArray());
    QCOMPARE(FLabel->Caption(), QByteArray());
    QVERIFY(Disappearing());
}

void TestTimedLabel::realDelaysRunOut()
{
    FLabel->SetAppearAfter(30);
    FLabel->SetDisappearAfter(60);
    FLabel->SetText("Reading SmartCard...");
    QCOMPARE(FLabel->Caption(), QByteArray());
    QTRY_COMPARE(FLabel->Caption(), QByteArray("Reading SmartCard..."));
    QTRY_COMPARE(FLabel->Caption(), QByteArray());
    QVERIFY(!Appearing());
    QVERIFY(!Disappearing());
}

QTEST_MAIN(TestTimedLabel)
#include "TestTimedLabel.moc"
