#pragma once

#include "Terminal.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// A family of terminals that come and go while the library runs: the PC/SC readers, or a test's fake terminals.
class TTerminalSource {
public:
    virtual ~TTerminalSource() = default;
    // The terminals present now, in a stable order; a terminal that stays is the same object from call to call.
    // May block; the library calls it without holding its lock.
    virtual std::vector<std::shared_ptr<TTerminal>> Terminals() = 0;
    // Waits up to timeout for a terminal or a card of this source to change. False when the source cannot wait for
    // changes, and the caller sleeps instead.
    virtual bool Wait(std::chrono::milliseconds /*timeout*/) { return false; }
    // Ends a running Wait at once; called from another thread.
    virtual void Wake() {}
    // Why the source offers no terminals, when it cannot reach them (empty when it can).
    virtual std::string Problem() const { return {}; }
};

// The sources of this build, after the virtual terminal, in the order their terminals follow it in the list.
std::vector<std::unique_ptr<TTerminalSource>> MakeTerminalSources();
