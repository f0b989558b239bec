#include "SessionEnd.h"

#include "Guard.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// The signal handler only writes the signal's number into this pipe; the GUI thread reads it from its event loop.
int SignalPipe[2] = {-1, -1};
TSessionEnd* Armed = nullptr;
pthread_t GuiThread;

void Forward(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // The write end does not block: a full pipe already holds a signal to act on.
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &number, 1);
    errno = savedErrno;
}

void ClosePipe()
{
    for (int& fd : SignalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

[[noreturn]] void EndAsTheSignalWould(int signal)
{
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (const int each : TSessionEnd::Signals)
        ::sigaction(each, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

} // namespace

TSessionEnd::TSessionEnd(std::function<void()> action)
    : FAction(std::move(action))
{
    if (Armed != nullptr)
        throw std::logic_error("one session end at a time");
    if (::pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("no pipe for the ending signals");
    GuiThread = ::pthread_self();
    FNotifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { SignalArrived(); });

    static const bool exitWatched = std::atexit(&TSessionEnd::ExitCalled) == 0;
    if (!exitWatched)
        std::fputs("Tresorix: an end through exit() cannot keep the list\n", stderr);

    struct sigaction forward {};
    forward.sa_handler = Forward;
    forward.sa_flags = SA_RESTART;
    sigemptyset(&forward.sa_mask);
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        // One that the program was started with ignored (nohup, a background job of a shell) stays ignored.
        ::sigaction(Signals[i], nullptr, &FBefore[i]);
        if (FBefore[i].sa_handler != SIG_IGN)
            ::sigaction(Signals[i], &forward, nullptr);
    }
    Armed = this;
}

TSessionEnd::~TSessionEnd()
{
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &FBefore[i], nullptr);
    Armed = nullptr;
    delete FNotifier;
    ClosePipe();
}

void TSessionEnd::SignalArrived()
{
    unsigned char number = 0;
    if (::read(SignalPipe[0], &number, 1) != 1)
        return;
    // Signals that came together are one request to end.
    unsigned char more = 0;
    while (::read(SignalPipe[0], &more, 1) == 1) {
    }
    bool done = false;
    Guarded([this, &done] {
        FAction();
        done = true;
    });
    if (!done)
        return; // the error is shown; the process goes on
    Armed = nullptr;
    EndAsTheSignalWould(number);
}

// Registered with atexit(): runs at every exit(), and acts only while an instance is armed on the GUI thread.
void TSessionEnd::ExitCalled()
{
    TSessionEnd* armed = Armed;
    if (armed == nullptr || !::pthread_equal(::pthread_self(), GuiThread))
        return;
    Armed = nullptr;
    try {
        armed->FAction();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Tresorix: %s\n", error.what());
    } catch (...) {
        std::fputs("Tresorix: unknown error at the end of the session\n", stderr);
    }
}
