#pragma once

#include <cstdint>
#include <functional>

// Hidden message windows: a handle whose messages are delivered, one at a time on the GUI thread, to a method of an
// object. Messages are posted from any thread, the reader library's own threads included, and wait in the event loop
// until it turns; messages for a handle that has been deallocated are dropped. Handles are never reused.

using HWND = std::uintptr_t;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_USER = 0x0400;

struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage& message)>;

// Call on the GUI thread. The method runs under the application's guard.
HWND AllocateHWnd(TWndMethod method);
void DeallocateHWnd(HWND window);

// The answer to a message that nobody handles: 0.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Queues a message for the window and returns at once; nonzero when the window exists. Safe from any thread. Exported
// with C linkage, so that a library loaded at run time reaches it by name.
extern "C" __attribute__((visibility("default"))) int PostMessageA(HWND window, UINT message, WPARAM wParam,
                                                                   LPARAM lParam);
