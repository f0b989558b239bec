#pragma once

#include "Terminal.h"
#include "TerminalSource.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The library's terminals: the virtual terminal first, then those of each source as they come and go, and which of
// them is selected. Scanning and looking happen outside the list's lock, so a terminal that blocks holds up nobody
// who only asks the list.
class TTerminalList {
public:
    TTerminalList();
    ~TTerminalList();
    TTerminalList(const TTerminalList&) = delete;
    TTerminalList& operator=(const TTerminalList&) = delete;

    // A terminal with the mutex that keeps its transfers one at a time. Index -1: none.
    struct TSelected {
        int Index = -1;
        std::shared_ptr<TTerminal> Terminal;
        std::shared_ptr<std::mutex> Busy;
    };
    // What the last refresh found: the list's generation (one more at every change of the terminals), the selected
    // terminal and its card.
    struct TView {
        std::uint64_t Generation = 0;
        int Index = -1;
        TCardStatus Status;
    };

    // Asks the sources for their terminals and looks at every terminal. One refresh at a time.
    TView Refresh();
    TView View() const;
    std::vector<std::string> Names() const;
    TSelected Selected() const;
    bool Automatic() const;
    // -1 selects automatically: the terminal whose card came last, or the first. False when there is no such
    // terminal.
    bool Select(long long index);
    // Why some terminals may be missing (a source that cannot reach its terminals), or empty.
    std::string Problem() const;

    // Waits up to timeout for a change or a Wake.
    void Wait(std::chrono::milliseconds timeout);
    void Wake();

private:
    struct TEntry {
        std::shared_ptr<TTerminal> Terminal;
        std::shared_ptr<std::mutex> Busy;
        TCardStatus Status;
        std::uint64_t Arrival = 0; // when its card came, counted over all terminals; 0: no card
    };
    int SelectedIndex() const;

    std::vector<std::unique_ptr<TTerminalSource>> FSources;
    std::shared_ptr<TTerminal> FVirtual;
    std::mutex FRefreshing;

    mutable std::mutex FLock;
    std::vector<TEntry> FEntries;
    std::uint64_t FGeneration = 0;
    std::uint64_t FArrivals = 0;
    bool FAutomatic = true;
    std::shared_ptr<TTerminal> FChosen;
    TView FView;
    std::condition_variable FWakeUp;
    bool FWoken = false;
};
