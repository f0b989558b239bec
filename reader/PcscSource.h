#pragma once

#include "PcscApi.h"
#include "TerminalSource.h"

#include <atomic>
#include <map>
#include <mutex>

// The PC/SC readers as terminals: those that pcscd lists, in its order. Waits for a change of readers (the PC/SC
// "new reader" notification) or of their cards with SCardGetStatusChange, which Wake cancels. Without libpcsclite or
// without a running pcscd it offers no terminal and says why; it tries again on every scan, so readers appear once
// pcscd runs.
class TPcscSource : public TTerminalSource {
public:
    TPcscSource();
    ~TPcscSource() override;

    std::vector<std::shared_ptr<TTerminal>> Terminals() override;
    bool Wait(std::chrono::milliseconds timeout) override;
    void Wake() override;
    std::string Problem() const override;

private:
    void SetProblem(const std::string& problem);

    std::shared_ptr<TPcscApi> FApi;
    std::unique_ptr<TPcscContext> FContext; // listing and waiting, on the library's thread
    std::atomic<SCARDCONTEXT> FWaiting{0};  // the context that Wake cancels; 0 while none is open
    std::map<std::string, std::shared_ptr<TTerminal>> FTerminals;
    std::vector<std::string> FReaders;
    std::map<std::string, DWORD> FStates; // the last event state of each reader, and of the notification

    mutable std::mutex FProblemLock;
    std::string FProblem;
};
