#pragma once

#include "TerminalList.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The reader library behind SCardComand: its clients, the windows they registered for notifications, the list of
// terminals, and one thread that runs from the first client's opening to the last client's closing. The thread
// watches the terminals and posts every notification, so that they reach a window in the order they happened.
class TReaderLibrary {
public:
    static TReaderLibrary& Instance();
    ~TReaderLibrary();

    int32_t Command(int32_t* client, std::string_view command, const unsigned char* input, int32_t inputLength,
                    unsigned char* output, int32_t* outputLength);

private:
    struct TReply;
    struct TWindow {
        std::uintptr_t Handle;
        unsigned Message;
        int32_t Client;
        bool Told = false; // the window has been told the selected terminal's state
    };

    TReaderLibrary();
    TReply Execute(int32_t client, const std::vector<std::string>& words, const unsigned char* input,
                   int32_t inputLength, int32_t outputSize);
    TReply CardCommand(int32_t client, const std::vector<std::string>& words, const unsigned char* input,
                       int32_t inputLength, int32_t outputSize);
    TReply Transfer(int32_t client, const TTerminalList::TSelected& selected, const std::vector<std::string>& words,
                    const unsigned char* input, int32_t inputLength, int32_t outputSize);
    TReply DeviceCommand(const std::vector<std::string>& words);
    TReply SystemCommand(int32_t client, const std::vector<std::string>& words);
    int TaskIndex(int32_t client);
    void SetError(int32_t client, const std::string& text);

    // Called under FLock.
    void Queue(std::function<void()> job);
    void PostTo(const TWindow& window, unsigned code, std::intptr_t lParam);
    void PostAll(unsigned code, std::intptr_t lParam, bool toldOnly);
    void PostCard(int index, const TCardStatus& status, bool toldOnly);
    void Report(const TTerminalList::TView& view);

    void StartThread();
    void StopThread();
    void Run();

    TTerminalList FTerminals;

    std::mutex FLock;                        // everything below
    std::map<int32_t, std::string> FClients; // client -> its last error text
    int32_t FNextClient = 1;
    std::string FLastError;
    std::vector<TWindow> FWindows;
    TTerminalList::TView FPosted; // what the windows have been told
    bool FPostedAny = false;
    std::uint64_t FPostedGeneration = 0; // of the terminal list

    std::mutex FThreadControl; // one start or stop at a time; the thread itself never takes it
    std::thread FThread;
    std::deque<std::function<void()>> FJobs;
    bool FStopping = false;
};
