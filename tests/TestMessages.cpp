#include "Messages.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <dlfcn.h>

class TestMessages : public QObject {
    Q_OBJECT

private slots:
    void deliversInOrderOnTheGuiThread();
    void postsFromOtherThreads();
    void dropsMessagesForADeallocatedWindow();
    void windowMayDeallocateItselfInItsMethod();
    void defaultProcedureAnswersZero();
    void errorsInTheMethodStayInside();
    void libraryLoadedAtRunTimeFindsItByName();
};

void TestMessages::deliversInOrderOnTheGuiThread()
{
    QList<TMessage> received;
    QThread* thread = nullptr;
    const HWND window = AllocateHWnd([&](TMessage& message) {
        received.append(message);
        thread = QThread::currentThread();
    });
    QVERIFY(window != 0);
    QCOMPARE(PostMessageA(window, WM_USER + 110, 7, -1), 1);
    QCOMPARE(PostMessageA(window, WM_USER + 1, ~WPARAM(0), LPARAM(1) << 40), 1);
    QVERIFY(received.isEmpty()); // posted, not sent
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received[0].Msg, WM_USER + 110);
    QCOMPARE(received[0].WParam, WPARAM(7));
    QCOMPARE(received[0].LParam, LPARAM(-1));
    QCOMPARE(received[1].WParam, ~WPARAM(0));
    QCOMPARE(thread, QThread::currentThread());
    DeallocateHWnd(window);
}

void TestMessages::postsFromOtherThreads()
{
    std::atomic<int> received = 0;
    bool allOnGuiThread = true;
    QThread* gui = QThread::currentThread();
    const HWND window = AllocateHWnd([&](TMessage&) {
        allOnGuiThread = allOnGuiThread && QThread::currentThread() == gui;
        ++received;
    });
    QList<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        threads.append(QThread::create([window] {
            for (int i = 0; i < 250; ++i)
                PostMessageA(window, WM_USER + 110, WPARAM(i), 0);
        }));
        threads.last()->start();
    }
    for (QThread* thread : threads) {
        QVERIFY(thread->wait(10000));
        delete thread;
    }
    QTRY_COMPARE(received.load(), 1000);
    QVERIFY(allOnGuiThread);
    DeallocateHWnd(window);
}

void TestMessages::dropsMessagesForADeallocatedWindow()
{
    int received = 0;
    const HWND window = AllocateHWnd([&](TMessage&) { ++received; });
    PostMessageA(window, WM_USER, 0, 0);
    DeallocateHWnd(window);
    QCOMPARE(PostMessageA(window, WM_USER, 0, 0), 0);
    QTest::qWait(20);
    QCOMPARE(received, 0);

    // A handle is never given out again.
    const HWND next = AllocateHWnd([&](TMessage&) { ++received; });
    QVERIFY(next != window);
    QCOMPARE(PostMessageA(window, WM_USER, 0, 0), 0);
    DeallocateHWnd(next);
    DeallocateHWnd(next); // a second time is harmless
}

void TestMessages::windowMayDeallocateItselfInItsMethod()
{
    int received = 0;
    HWND window = 0;
    window = AllocateHWnd([&](TMessage&) {
        ++received;
        DeallocateHWnd(window);
    });
    PostMessageA(window, WM_USER, 0, 0);
    PostMessageA(window, WM_USER, 0, 0);
    QTest::qWait(30);
    QCOMPARE(received, 1);
}

void TestMessages::defaultProcedureAnswersZero()
{
    QCOMPARE(DefWindowProcA(1, WM_USER + 5, 1, 2), LRESULT(0));
}

void TestMessages::errorsInTheMethodStayInside()
{
    int received = 0;
    const HWND window = AllocateHWnd([&](TMessage&) {
        ++received;
        throw std::runtime_error("handler failed");
    });
    PostMessageA(window, WM_USER, 0, 0);
    PostMessageA(window, WM_USER, 0, 0);
    QTRY_COMPARE(received, 2);
    DeallocateHWnd(window);
}

// The reader library is loaded at run time and looks the function up by its C name in the program.
void TestMessages::libraryLoadedAtRunTimeFindsItByName()
{
    using TPost = int (*)(HWND, UINT, WPARAM, LPARAM);
    auto post = reinterpret_cast<TPost>(::dlsym(RTLD_DEFAULT, "PostMessageA"));
    QVERIFY(post);
    int received = 0;
    const HWND window = AllocateHWnd([&](TMessage& message) { received += int(message.LParam); });
    QCOMPARE(post(window, WM_USER + 110, 0, 5), 1);
    QTRY_COMPARE(received, 5);
    DeallocateHWnd(window);
}

QTEST_GUILESS_MAIN(TestMessages)
#include "TestMessages.moc"
