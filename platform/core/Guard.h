#pragma once

#include <exception>
#include <functional>

// Qt lets no exception cross its event loop. Every handler that the platform calls (timer ticks, window messages,
// clicks, tray callbacks) runs under this one guard, which hands an escaping error to the application's error box.
void Guarded(const std::function<void()>& handler);

// Who shows an error that escaped a handler; the application installs its error box here. Without one the error is
// written to standard error.
using TExceptionHandler = std::function<void(std::exception_ptr)>;
void SetExceptionHandler(TExceptionHandler handler);

// A modal dialog, message box or window that waits for the user, for as long as its holder lives. Its nested event
// loop goes on delivering tray clicks, minimising, timer ticks and card notifications; the handlers that run inside
// it find ModalWaiting() true and can tell that another handler is waiting in the middle of its work.
class TModalWait {
public:
    TModalWait();
    ~TModalWait();
    TModalWait(const TModalWait&) = delete;
    TModalWait& operator=(const TModalWait&) = delete;
};
bool ModalWaiting();

// Runs the action under the guard once every handler that is running now has returned to the event loop and no
// modal wait is open; at once when none is running. Actions run in the order they were given.
void WhenHandlersReturn(std::function<void()> action);
