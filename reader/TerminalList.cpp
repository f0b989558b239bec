#include "TerminalList.h"

#include "VirtualTerminal.h"

#include <algorithm>

TTerminalList::TTerminalList()
    : FSources(MakeTerminalSources())
    , FVirtual(std::make_shared<TVirtualTerminal>())
{
    FEntries.push_back({FVirtual, std::make_shared<std::mutex>(), {}, 0});
    Refresh();
}

TTerminalList::~TTerminalList() = default;

TTerminalList::TView TTerminalList::Refresh()
{
    const std::lock_guard<std::mutex> refreshing(FRefreshing);
    std::vector<std::shared_ptr<TTerminal>> terminals{FVirtual};
    for (const auto& source : FSources) {
        for (auto& terminal : source->Terminals())
            terminals.push_back(std::move(terminal));
    }
    std::vector<TCardStatus> statuses;
    for (const auto& terminal : terminals)
        statuses.push_back(terminal->Look());

    const std::lock_guard<std::mutex> lock(FLock);
    std::vector<TEntry> entries;
    bool changed = terminals.size() != FEntries.size();
    for (std::size_t i = 0; i < terminals.size(); ++i) {
        const auto old = std::find_if(FEntries.begin(), FEntries.end(),
                                      [&](const TEntry& entry) { return entry.Terminal == terminals[i]; });
        TEntry entry = old == FEntries.end() ? TEntry{terminals[i], std::make_shared<std::mutex>(), {}, 0} : *old;
        changed = changed || old == FEntries.end() || old - FEntries.begin() != std::ptrdiff_t(i);
        if (statuses[i] != entry.Status)
            entry.Arrival = statuses[i].State == TCardState::None ? 0 : ++FArrivals;
        entry.Status = statuses[i];
        entries.push_back(std::move(entry));
    }
    FEntries = std::move(entries);
    if (changed)
        ++FGeneration;
    const int index = SelectedIndex();
    FView = {FGeneration, index, index < 0 ? TCardStatus{} : FEntries[std::size_t(index)].Status};
    return FView;
}

TTerminalList::TView TTerminalList::View() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FView;
}

int TTerminalList::SelectedIndex() const
{
    if (!FAutomatic) {
        const auto chosen = std::find_if(FEntries.begin(), FEntries.end(),
                                         [&](const TEntry& entry) { return entry.Terminal == FChosen; });
        return chosen == FEntries.end() ? -1 : int(chosen - FEntries.begin());
    }
    const auto latest = std::max_element(FEntries.begin(), FEntries.end(),
                                         [](const TEntry& a, const TEntry& b) { return a.Arrival < b.Arrival; });
    return latest->Arrival == 0 ? 0 : int(latest - FEntries.begin());
}

std::vector<std::string> TTerminalList::Names() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    std::vector<std::string> names;
    for (const TEntry& entry : FEntries)
        names.push_back(entry.Terminal->Name());
    return names;
}

TTerminalList::TSelected TTerminalList::Selected() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    const int index = SelectedIndex();
    if (index < 0)
        return {};
    return {index, FEntries[std::size_t(index)].Terminal, FEntries[std::size_t(index)].Busy};
}

bool TTerminalList::Automatic() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FAutomatic;
}

bool TTerminalList::Select(long long index)
{
    const std::lock_guard<std::mutex> lock(FLock);
    if (index == -1) {
        FAutomatic = true;
        FChosen.reset();
        return true;
    }
    if (index < 0 || index >= static_cast<long long>(FEntries.size()))
        return false;
    FAutomatic = false;
    FChosen = FEntries[std::size_t(index)].Terminal;
    return true;
}

std::string TTerminalList::Problem() const
{
    std::string problems;
    for (const auto& source : FSources) {
        if (const std::string problem = source->Problem(); !problem.empty())
            problems += (problems.empty() ? "" : "; ") + problem;
    }
    return problems;
}

void TTerminalList::Wait(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (FWoken) {
            FWoken = false;
            return;
        }
    }
    for (const auto& source : FSources) {
        if (source->Wait(timeout)) {
            const std::lock_guard<std::mutex> lock(FLock);
            FWoken = false;
            return;
        }
    }
    std::unique_lock<std::mutex> lock(FLock);
    FWakeUp.wait_for(lock, timeout, [this] { return FWoken; });
    FWoken = false;
}

void TTerminalList::Wake()
{
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FWoken = true;
        FWakeUp.notify_all();
    }
    for (const auto& source : FSources)
        source->Wake();
}
