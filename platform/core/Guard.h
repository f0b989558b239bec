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
