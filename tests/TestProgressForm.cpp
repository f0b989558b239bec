#include "ModalHelper.h"
#include "ProgressBar.h"
#include "Timer.h"
#include "UProgress.h"

#include <QTest>

class TestProgressForm : public QObject {
    Q_OBJECT

private slots:
    void lookAndStart();
    void closesOnItsTimerAndIsReusable();
    void aSecondHundredDoesNotRestartTheClose();
    void escapeDoesNotCloseIt();
};

void TestProgressForm::lookAndStart()
{
    TProgressForm form;
    QCOMPARE(form.size(), QSize(200, 32));
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(form.ProgressBar->Min(), 0);
    QCOMPARE(form.ProgressBar->Max(), 100);
    QVERIFY(!form.CloseTimer->Enabled());
    QCOMPARE(form.CloseTimer->Interval(), 500);
    QVERIFY(!form.isVisible());
}

void TestProgressForm::closesOnItsTimerAndIsReusable()
{
    QWidget mainForm;
    mainForm.setGeometry(100, 100, 600, 470);
    mainForm.show();
    TProgressForm form(&mainForm);
    for (int transfer = 0; transfer < 2; ++transfer) {
        bool centred = false;
        WhenModal([&](QWidget* modal) {
            QCOMPARE(modal, &form);
            centred = (form.geometry().center() - mainForm.frameGeometry().center()).manhattanLength() <= 2;
            form.ProgressBar->SetPosition(40);
            QVERIFY(!form.CloseTimer->Running()); // nothing left over from an earlier transfer
            form.ProgressBar->SetPosition(100);
            form.CloseTimer->SetEnabled(true);
            QVERIFY(form.CloseTimer->Running());
            form.CloseTimer->OnTimer()(form.CloseTimer); // the tick, 500 ms later
        });
        QCOMPARE(form.ShowModal(), mrCancel);
        QVERIFY(centred);
        QVERIFY(!form.isVisible());
        QVERIFY(!form.CloseTimer->Enabled());
        QCOMPARE(form.ProgressBar->Position(), 100);
    }
}

void TestProgressForm::aSecondHundredDoesNotRestartTheClose()
{
    TProgressForm form;
    QElapsedTimer clock;
    WhenModal([&](QWidget*) {
        clock.start();
        form.CloseTimer->SetEnabled(true);
        QTest::qWait(200);
        const int remaining = form.CloseTimer->RemainingTime();
        form.ProgressBar->SetPosition(100);
        form.CloseTimer->SetEnabled(true);
        QVERIFY(form.CloseTimer->RemainingTime() <= remaining);
    });
    QCOMPARE(form.ShowModal(), mrCancel); // the real timer closes it
    QVERIFY(clock.elapsed() >= 450);
}

void TestProgressForm::escapeDoesNotCloseIt()
{
    TProgressForm form;
    WhenModal([&](QWidget* modal) {
        QTest::keyClick(modal, Qt::Key_Escape);
        QTest::qWait(20);
        QVERIFY(form.isVisible());
        form.Close();
    });
    QCOMPARE(form.ShowModal(), mrCancel);
}

QTEST_MAIN(TestProgressForm)
#include "TestProgressForm.moc"
