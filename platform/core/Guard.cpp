#include "Guard.h"

#include "Exception.h"

#include <cstdio>
#include <utility>

namespace {

TExceptionHandler& Handler()
{
    static TExceptionHandler handler;
    return handler;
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

} // namespace

void Guarded(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!Handler()) {
            WriteToStandardError(error);
            return;
        }
        try {
            Handler()(error);
        } catch (...) {
            // The error box itself failed; the event loop must still not see an exception.
            WriteToStandardError(error);
        }
    }
}

void SetExceptionHandler(TExceptionHandler handler)
{
    Handler() = std::move(handler);
}
