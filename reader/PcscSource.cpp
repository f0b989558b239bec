#include "PcscSource.h"

#include "CardTexts.h"
#include "PcscTerminal.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const NewReader = "\\\\?PnP?\\Notification";

} // namespace

TPcscSource::TPcscSource()
{
    std::string problem;
    FApi = TPcscApi::Load(problem);
    SetProblem(problem);
    if (FApi)
        FContext = std::make_unique<TPcscContext>(FApi);
}

TPcscSource::~TPcscSource()
{
    FWaiting = 0;
    FTerminals.clear();
    FContext.reset();
}

void TPcscSource::SetProblem(const std::string& problem)
{
    const std::lock_guard<std::mutex> lock(FProblemLock);
    FProblem = problem;
}

std::string TPcscSource::Problem() const
{
    const std::lock_guard<std::mutex> lock(FProblemLock);
    return FProblem;
}

std::vector<std::shared_ptr<TTerminal>> TPcscSource::Terminals()
{
    FReaders.clear();
    if (!FContext)
        return {};
    std::string problem;
    if (!FContext->Open(problem)) {
        SetProblem(problem);
        FWaiting = 0;
        return {};
    }
    FWaiting = FContext->Get();
    DWORD size = 0;
    LONG result = FApi->ListReaders(FContext->Get(), nullptr, nullptr, &size);
    std::vector<char> names(size);
    if (result == SCARD_S_SUCCESS)
        result = FApi->ListReaders(FContext->Get(), nullptr, names.data(), &size);
    if (result == SCARD_E_NO_READERS_AVAILABLE) {
        SetProblem("PC/SC: no readers are connected");
        return {};
    }
    if (result != SCARD_S_SUCCESS) {
        // pcscd stopped, most likely: start again with a new context on the next scan.
        SetProblem("PC/SC: " + CardTexts::PcscError(result));
        FWaiting = 0;
        FContext->Close();
        return {};
    }
    SetProblem({});
    std::vector<std::shared_ptr<TTerminal>> terminals;
    for (const char* name = names.data(); name < names.data() + size && *name; name += std::strlen(name) + 1) {
        auto& terminal = FTerminals[name];
        if (!terminal)
            terminal = std::make_shared<TPcscTerminal>(FApi, name);
        terminals.push_back(terminal);
        FReaders.push_back(name);
    }
    std::erase_if(FTerminals, [&](const auto& entry) {
        return std::find(FReaders.begin(), FReaders.end(), entry.first) == FReaders.end();
    });
    return terminals;
}

bool TPcscSource::Wait(std::chrono::milliseconds timeout)
{
    if (!FContext || !FContext->IsOpen())
        return false;
    std::vector<std::string> names = FReaders;
    names.push_back(NewReader);
    std::vector<SCARD_READERSTATE> states(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        states[i].szReader = names[i].c_str();
        const auto known = FStates.find(names[i]);
        states[i].dwCurrentState = known == FStates.end() ? SCARD_STATE_UNAWARE : known->second;
    }
    const LONG result = FApi->GetStatusChange(FContext->Get(), static_cast<DWORD>(timeout.count()), states.data(),
                                              static_cast<DWORD>(states.size()));
    if (result == SCARD_S_SUCCESS) {
        FStates.clear();
        for (std::size_t i = 0; i < names.size(); ++i)
            FStates[names[i]] = states[i].dwEventState & ~SCARD_STATE_CHANGED;
        return true;
    }
    if (result == SCARD_E_TIMEOUT || result == SCARD_E_CANCELLED)
        return true;
    // A reader went (the next scan sees it) or the service stopped: let the caller sleep instead.
    FStates.clear();
    return false;
}

void TPcscSource::Wake()
{
    if (const SCARDCONTEXT context = FWaiting; context != 0 && FApi)
        FApi->Cancel(context);
}
