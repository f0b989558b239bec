#include "Guard.h"

#include "Exception.h"
#include "OnExit.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <deque>
#include <utility>

namespace {

TExceptionHandler& Handler()
{
    static TExceptionHandler handler;
    return handler;
}

// Handlers running on the GUI thread, nested ones included, and the modal waits open among them.
int RunningHandlers = 0;
int OpenModalWaits = 0;
std::deque<std::function<void()>>& Deferred()
{
    static std::deque<std::function<void()>> deferred;
    return deferred;
}

void WriteToStandardError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Tresorix: %s\n", e.what());
    } catch (...) {
        std::fputs("Tresorix: unknown error\n", stderr);
    }
}

bool Idle()
{
    return RunningHandlers == 0 && OpenModalWaits == 0;
}

void RunDeferred()
{
    while (Idle() && !Deferred().empty()) {
        std::function<void()> action = std::move(Deferred().front());
        Deferred().pop_front();
        Guarded(action);
    }
}

// From the event loop, not from the end of the handler itself: whoever called the handler (a close event, say) must
// finish first.
void PostDeferred()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, &RunDeferred, Qt::QueuedConnection);
    else
        RunDeferred();
}

} // namespace

void Guarded(const std::function<void()>& handler)
{
    ++RunningHandlers;
    {
        const TOnExit leave([] { --RunningHandlers; });
        try {
            handler();
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (!Handler()) {
                WriteToStandardError(error);
            } else {
                try {
                    Handler()(error);
                } catch (...) {
                    // The error box itself failed; the event loop must still not see an exception.
                    WriteToStandardError(error);
                }
            }
        }
    }
    if (Idle() && !Deferred().empty())
        PostDeferred();
}

void SetExceptionHandler(TExceptionHandler handler)
{
    Handler() = std::move(handler);
}

TModalWait::TModalWait()
{
    ++OpenModalWaits;
}

TModalWait::~TModalWait()
{
    --OpenModalWaits;
    if (Idle() && !Deferred().empty())
        PostDeferred();
}

bool ModalWaiting()
{
    return OpenModalWaits > 0;
}

void WhenHandlersReturn(std::function<void()> action)
{
    Deferred().push_back(std::move(action));
    if (Idle())
        RunDeferred();
}
