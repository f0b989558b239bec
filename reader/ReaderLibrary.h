#pragma once

#include "Terminal.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The reader library behind SCardComand: its clients, the windows they registered for notifications, the terminals,
// and one background thread that watches the terminals and posts what a real terminal would report on its own time
// (card changes, transfer progress, port searches).
class TReaderLibrary {
public:
    static TReaderLibrary& Instance();
    ~TReaderLibrary();

    int32_t Command(int32_t* client, std::string_view command, const unsigned char* input, int32_t inputLength,
                    unsigned char* output, int32_t* outputLength);

private:
    struct TReply;
    int32_t Locked(int32_t* client, std::string_view command, const unsigned char* input, int32_t inputLength,
                   unsigned char* output, int32_t* outputLength);
    struct TWindow {
        std::uintptr_t Handle;
        unsigned Message;
        int32_t Client;
    };

    TReply Execute(int32_t client, const std::vector<std::string>& words, const unsigned char* input,
                   int32_t inputLength, int32_t outputSize);
    TReply CardCommand(const std::vector<std::string>& words, const unsigned char* input, int32_t inputLength,
                       int32_t outputSize);
    TReply DeviceCommand(const std::vector<std::string>& words);
    TReply SystemCommand(int32_t client, const std::vector<std::string>& words);
    TTerminal& Selected() { return *FTerminals.front(); }

    void Post(unsigned code, std::intptr_t lParam);
    void PostTo(const TWindow& window, unsigned code, std::intptr_t lParam);
    void PostCardState(TCardState state, const TWindow* only);
    void Queue(std::function<void()> job);
    void StartThread();
    void Run();

    std::recursive_mutex FLock;
    std::map<int32_t, std::string> FClients; // client -> its last error text
    int32_t FNextClient = 1;
    std::string FLastError;
    std::vector<std::unique_ptr<TTerminal>> FTerminals;
    bool FAutomatic = true;
    std::vector<TWindow> FWindows;
    TCardState FLastState = TCardState::None;

    // Started with the first registered window, ended when the library is unloaded.
    std::thread FThread;
    std::condition_variable_any FWake;
    std::deque<std::function<void()>> FJobs;
    bool FStopping = false;

    TReaderLibrary();
};
