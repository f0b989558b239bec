#include "ReaderLibrary.h"

#include "VirtualTerminal.h"

#include <chrono>
#include <cstring>
#include <dlfcn.h>

namespace {

using TPostMessage = int (*)(std::uintptr_t, unsigned, std::uintptr_t, std::intptr_t);

enum TErrorCode : int32_t {
    UnknownCommand = 1,
    NoCard = 2,
    InvalidCard = 3,
    BeyondMemory = 4,
    MemoryFailed = 5,
    InvalidClient = 6,
    BufferTooSmall = 7,
    NoSuchTerminal = 8,
    InvalidArgument = 9,
};

enum TNotification : unsigned {
    CardWaiting = 110,
    CardDetected = 120,
    CardInvalid = 130,
    CardValid = 140,
    Progress = 200,
    DeviceSearch = 301,
};

constexpr auto PollInterval = std::chrono::milliseconds(100);
constexpr auto ProgressStep = std::chrono::milliseconds(20);

std::intptr_t Bytes(int b0, int b2 = 0, int b3 = 0)
{
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(b0) & 0xFFu) |
                                      (static_cast<std::uint32_t>(b2) & 0xFFu) << 16 |
                                      (static_cast<std::uint32_t>(b3) & 0xFFu) << 24);
}

std::vector<std::string> Words(std::string_view command)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = command.find(',', start);
        words.emplace_back(command.substr(start, comma - start));
        if (comma == std::string_view::npos)
            return words;
        start = comma + 1;
    }
}

bool Number(const std::string& text, long long& value)
{
    if (text.empty() || text.size() > 11)
        return false;
    std::size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -value : value;
    return true;
}

} // namespace

struct TReaderLibrary::TReply {
    int32_t Error = 0;
    std::string Text; // the error text, or the reply
    std::vector<unsigned char> Bytes;

    static TReply Fail(int32_t code, std::string text) { return {code, std::move(text), {}}; }
    static TReply Ok(std::string text = {}) { return {0, std::move(text), {}}; }
};

TReaderLibrary& TReaderLibrary::Instance()
{
    static TReaderLibrary library;
    return library;
}

TReaderLibrary::TReaderLibrary()
{
    FTerminals.push_back(std::make_unique<TVirtualTerminal>());
}

TReaderLibrary::~TReaderLibrary()
{
    {
        std::lock_guard<std::recursive_mutex> lock(FLock);
        FStopping = true;
        FWake.notify_all();
    }
    if (FThread.joinable())
        FThread.join();
}

int32_t TReaderLibrary::Command(int32_t* client, std::string_view command, const unsigned char* input,
                                int32_t inputLength, unsigned char* output, int32_t* outputLength)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return Locked(client, command, input, inputLength, output, outputLength);
}

int32_t TReaderLibrary::Locked(int32_t* client, std::string_view command, const unsigned char* input,
                               int32_t inputLength, unsigned char* output, int32_t* outputLength)
{
    if (client == nullptr)
        return InvalidClient;
    const int32_t outputSize = outputLength ? *outputLength : 0;
    if (outputLength)
        *outputLength = 0;

    if (command.empty() && *client == -1) {
        *client = FNextClient++;
        FClients[*client];
        return 0;
    }
    const auto found = FClients.find(*client);
    if (command == "System,Info,ErrText,") {
        const std::string& text = found == FClients.end() ? FLastError : found->second;
        const std::size_t count = std::min<std::size_t>(text.size(), outputSize > 0 ? std::size_t(outputSize) : 0);
        // Replies carry no terminating zero byte: their length says where they end.
        if (output && count > 0)
            std::memcpy(output, text.data(), count); // NOLINT(bugprone-not-null-terminated-result)
        if (outputLength)
            *outputLength = static_cast<int32_t>(count);
        return 0;
    }

    TReply reply = found == FClients.end() ? TReply::Fail(InvalidClient, "Invalid client handle")
                                           : Execute(*client, Words(command), input, inputLength, outputSize);
    if (reply.Error == 0 && reply.Bytes.empty() && !reply.Text.empty())
        reply.Bytes.assign(reply.Text.begin(), reply.Text.end());
    if (reply.Error == 0 && !reply.Bytes.empty()) {
        if (!output || outputSize < static_cast<int32_t>(reply.Bytes.size()))
            reply = TReply::Fail(BufferTooSmall, "The reply does not fit the output buffer");
        else {
            std::memcpy(output, reply.Bytes.data(), reply.Bytes.size());
            *outputLength = static_cast<int32_t>(reply.Bytes.size());
        }
    }
    if (reply.Error != 0) {
        FLastError = reply.Text;
        if (found != FClients.end())
            found->second = reply.Text;
    }
    return reply.Error;
}

TReaderLibrary::TReply TReaderLibrary::Execute(int32_t client, const std::vector<std::string>& words,
                                               const unsigned char* input, int32_t inputLength, int32_t outputSize)
{
    const std::string& area = words.front();
    if (area == "Card")
        return CardCommand(words, input, inputLength, outputSize);
    if (area == "Device")
        return DeviceCommand(words);
    if (area == "System")
        return SystemCommand(client, words);
    return TReply::Fail(UnknownCommand, "Unknown command");
}

TReaderLibrary::TReply TReaderLibrary::CardCommand(const std::vector<std::string>& words, const unsigned char* input,
                                                   int32_t inputLength, int32_t outputSize)
{
    const std::string verb = words.size() > 1 ? words[1] : std::string();
    const TCardState state = Selected().CardState();
    if (verb != "Info" && verb != "Unlock" && verb != "MemRead" && verb != "MemWrite")
        return TReply::Fail(UnknownCommand, "Unknown command");
    if (state == TCardState::None)
        return TReply::Fail(NoCard, "No SmartCard in the terminal");
    if (state == TCardState::Invalid)
        return TReply::Fail(InvalidCard, "The SmartCard in the terminal cannot be used");
    if (verb == "Unlock")
        return TReply::Ok();
    const auto memory = Selected().ReadMemory();
    if (!memory)
        return TReply::Fail(MemoryFailed, "The card memory could not be read");
    if (verb == "Info")
        return TReply::Ok("MemSize=" + std::to_string(memory->size()) + "\r\nName=" + Selected().CardName() +
                          "\r\nType=virtual memory card\r\n");

    long long offset = 0, count = 0;
    if (words.size() != 4 || !Number(words[2], offset) || !Number(words[3], count) || offset != 0 || count < 0)
        return TReply::Fail(InvalidArgument, "Invalid offset or length");
    if (static_cast<unsigned long long>(count) > memory->size())
        return TReply::Fail(BeyondMemory, "The transfer goes beyond the end of the card memory");
    TReply reply = TReply::Ok();
    if (verb == "MemRead") {
        if (outputSize < count)
            return TReply::Fail(BufferTooSmall, "The reply does not fit the output buffer");
        reply.Bytes.assign(memory->begin(), memory->begin() + count);
    } else {
        if (!input || inputLength < count)
            return TReply::Fail(InvalidArgument, "Less input than the length given");
        if (!Selected().WriteMemory(input, static_cast<std::size_t>(count)))
            return TReply::Fail(MemoryFailed, "The card memory could not be written");
    }
    Queue([this] {
        for (int percent = 0; percent <= 100; percent += 20) {
            Post(Progress, Bytes(0, percent));
            std::this_thread::sleep_for(ProgressStep);
        }
    });
    return reply;
}

TReaderLibrary::TReply TReaderLibrary::DeviceCommand(const std::vector<std::string>& words)
{
    const std::string verb = words.size() > 1 ? words[1] : std::string();
    if (verb == "List")
        return TReply::Ok(Selected().Name() + "\r\n");
    if (verb == "Info" && words.size() > 2 && words[2] == "Index")
        return TReply::Ok("0");
    if (verb == "Info" && words.size() > 2 && words[2] == "Mode")
        return TReply::Ok(FAutomatic ? "auto" : "manual");
    if (verb == "Info")
        return TReply::Ok("Name=" + Selected().Name() + "\r\nPort=" + Selected().Port() +
                          "\r\nIndex=0\r\nMode=" + (FAutomatic ? "auto" : "manual") + "\r\n");
    long long number = 0;
    if (verb == "Select") {
        if (words.size() != 3 || !Number(words[2], number))
            return TReply::Fail(InvalidArgument, "Invalid terminal index");
        if (number != -1 && number != 0)
            return TReply::Fail(NoSuchTerminal, "No terminal with this index");
        FAutomatic = number == -1;
        return TReply::Ok();
    }
    if (verb == "SearchComPort") {
        if (words.size() != 3 || !Number(words[2], number) || number < 1 || number > 255)
            return TReply::Fail(InvalidArgument, "Invalid port number");
        // No serial terminal is supported in this build: every search runs its course and finds none.
        Queue([this, port = static_cast<int>(number)] {
            for (int percent = 0; percent <= 100; percent += 25) {
                Post(DeviceSearch, Bytes(0, port, percent));
                std::this_thread::sleep_for(ProgressStep);
            }
            Post(DeviceSearch, Bytes(0, port, 255));
        });
        return TReply::Ok();
    }
    return TReply::Fail(UnknownCommand, "Unknown command");
}

TReaderLibrary::TReply TReaderLibrary::SystemCommand(int32_t client, const std::vector<std::string>& words)
{
    const std::string verb = words.size() > 1 ? words[1] : std::string();
    long long handle = 0, message = 0;
    if (verb == "AddHWndMsg") {
        if (words.size() != 4 || !Number(words[2], handle) || !Number(words[3], message) || handle <= 0)
            return TReply::Fail(InvalidArgument, "Invalid window or message");
        FWindows.push_back({static_cast<std::uintptr_t>(handle), static_cast<unsigned>(message), client});
        StartThread();
        FLastState = Selected().CardState();
        PostCardState(FLastState, &FWindows.back());
        return TReply::Ok();
    }
    if (verb == "DelHWnd") {
        if (words.size() != 3 || !Number(words[2], handle))
            return TReply::Fail(InvalidArgument, "Invalid window");
        std::erase_if(FWindows,
                      [&](const TWindow& w) { return w.Handle == std::uintptr_t(handle) && w.Client == client; });
        return TReply::Ok();
    }
    if (verb == "Destroy") {
        std::erase_if(FWindows, [&](const TWindow& w) { return w.Client == client; });
        FClients.erase(client);
        return TReply::Ok();
    }
    if (verb == "TaskList") {
        std::string lines;
        for (const auto& [id, error] : FClients)
            lines += "Client=" + std::to_string(id) + "\r\n";
        return TReply::Ok(lines);
    }
    return TReply::Fail(UnknownCommand, "Unknown command");
}

// The host program's PostMessageA, found by name; without it the library stays silent.
void TReaderLibrary::PostTo(const TWindow& window, unsigned code, std::intptr_t lParam)
{
    static const auto post = reinterpret_cast<TPostMessage>(::dlsym(RTLD_DEFAULT, "PostMessageA"));
    if (post)
        post(window.Handle, window.Message, code, lParam);
}

void TReaderLibrary::Post(unsigned code, std::intptr_t lParam)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (const TWindow& window : FWindows)
        PostTo(window, code, lParam);
}

void TReaderLibrary::PostCardState(TCardState state, const TWindow* only)
{
    const auto post = [&](unsigned code) {
        if (only)
            PostTo(*only, code, Bytes(0));
        else
            Post(code, Bytes(0));
    };
    if (state == TCardState::None) {
        post(CardWaiting);
        return;
    }
    post(CardDetected);
    post(state == TCardState::Valid ? CardValid : CardInvalid);
}

void TReaderLibrary::Queue(std::function<void()> job)
{
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FJobs.push_back(std::move(job));
    FWake.notify_all();
}

void TReaderLibrary::StartThread()
{
    if (!FThread.joinable())
        FThread = std::thread([this] { Run(); });
}

// Runs the queued jobs and, while any window is registered, watches the terminal; until the library is unloaded.
void TReaderLibrary::Run()
{
    std::unique_lock<std::recursive_mutex> lock(FLock);
    while (!FStopping) {
        if (!FJobs.empty()) {
            auto job = std::move(FJobs.front());
            FJobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        const TCardState state = FWindows.empty() ? FLastState : Selected().CardState();
        if (state != FLastState) {
            FLastState = state;
            PostCardState(state, nullptr);
        }
        FWake.wait_for(lock, PollInterval);
    }
}
