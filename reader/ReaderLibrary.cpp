#include "ReaderLibrary.h"

#include "CardBytes.h"
#include "ReaderProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dlfcn.h>

using namespace ReaderProtocol;
using namespace ReaderError;

namespace {

using TPostMessage = int (*)(std::uintptr_t, unsigned, std::uintptr_t, std::intptr_t);

constexpr auto PollInterval = std::chrono::milliseconds(100);
constexpr auto SearchStep = std::chrono::milliseconds(20);
// A write reports its progress up to this share; reading it back to compare takes the rest.
constexpr int WriteShare = 80;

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

std::string Verb(const std::vector<std::string>& words)
{
    return words.size() > 1 ? words[1] : std::string();
}

} // namespace

struct TReaderLibrary::TReply {
    int32_t Error = 0;
    std::string Text; // the error text, or the reply
    TCardBytes Bytes;

    static TReply Fail(int32_t code, std::string text) { return {code, std::move(text), {}}; }
    static TReply Ok(std::string text = {}) { return {0, std::move(text), {}}; }
};

TReaderLibrary& TReaderLibrary::Instance()
{
    static TReaderLibrary library;
    return library;
}

TReaderLibrary::TReaderLibrary() = default;

TReaderLibrary::~TReaderLibrary()
{
    StopThread();
}

int32_t TReaderLibrary::Command(int32_t* client, std::string_view command, const unsigned char* input,
                                int32_t inputLength, unsigned char* output, int32_t* outputLength)
{
    if (client == nullptr)
        return InvalidClient;
    const int32_t outputSize = outputLength ? *outputLength : 0;
    if (outputLength)
        *outputLength = 0;

    if (command.empty() && *client == -1) {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            *client = FNextClient++;
            FClients[*client];
        }
        StartThread();
        return 0;
    }
    if (command == "System,Info,ErrText,") {
        const std::lock_guard<std::mutex> lock(FLock);
        const auto found = FClients.find(*client);
        const std::string& text = found == FClients.end() ? FLastError : found->second;
        const std::size_t count = std::min<std::size_t>(text.size(), outputSize > 0 ? std::size_t(outputSize) : 0);
        // Replies carry no terminating zero byte: their length says where they end.
        if (output && count > 0)
            std::memcpy(output, text.data(), count); // NOLINT(bugprone-not-null-terminated-result)
        if (outputLength)
            *outputLength = static_cast<int32_t>(count);
        return 0;
    }

    bool known = false;
    {
        const std::lock_guard<std::mutex> lock(FLock);
        known = FClients.count(*client) > 0;
    }
    TReply reply = known ? Execute(*client, Words(command), input, inputLength, outputSize)
                         : TReply::Fail(InvalidClient, "Invalid client handle");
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
    if (reply.Error != 0)
        SetError(*client, reply.Text);

    bool lastClosed = false;
    {
        const std::lock_guard<std::mutex> lock(FLock);
        lastClosed = FClients.empty();
    }
    if (lastClosed)
        StopThread();
    return reply.Error;
}

void TReaderLibrary::SetError(int32_t client, const std::string& text)
{
    const std::lock_guard<std::mutex> lock(FLock);
    FLastError = text;
    if (const auto found = FClients.find(client); found != FClients.end())
        found->second = text;
}

TReaderLibrary::TReply TReaderLibrary::Execute(int32_t client, const std::vector<std::string>& words,
                                               const unsigned char* input, int32_t inputLength, int32_t outputSize)
{
    const std::string& area = words.front();
    if (area == "Card")
        return CardCommand(client, words, input, inputLength, outputSize);
    if (area == "Device")
        return DeviceCommand(words);
    if (area == "System")
        return SystemCommand(client, words);
    return TReply::Fail(UnknownCommand, "Unknown command");
}

TReaderLibrary::TReply TReaderLibrary::CardCommand(int32_t client, const std::vector<std::string>& words,
                                                   const unsigned char* input, int32_t inputLength, int32_t outputSize)
{
    const std::string verb = Verb(words);
    if (verb != "Info" && verb != "Unlock" && verb != "MemRead" && verb != "MemWrite")
        return TReply::Fail(UnknownCommand, "Unknown command");
    const TTerminalList::TSelected selected = FTerminals.Selected();
    if (!selected.Terminal) {
        const std::string problem = FTerminals.Problem();
        return TReply::Fail(NoSuchTerminal,
                            "The selected terminal is gone" + (problem.empty() ? "" : " (" + problem + ")"));
    }
    // Only this terminal waits for the transfer; the library's lock is free meanwhile.
    const std::lock_guard<std::mutex> busy(*selected.Busy);
    try {
        if (verb == "Info") {
            const TCardInfo info = selected.Terminal->Info();
            return TReply::Ok("MemSize=" + std::to_string(info.MemSize) + "\r\nName=" + info.Name +
                              "\r\nType=" + info.Type + "\r\n" + info.Extra);
        }
        if (verb == "Unlock") {
            selected.Terminal->Info();
            selected.Terminal->Unlock();
            return TReply::Ok();
        }
        return Transfer(client, selected, words, input, inputLength, outputSize);
    } catch (const TCardLocked& error) {
        const std::lock_guard<std::mutex> lock(FLock);
        const int task = TaskIndex(client);
        const int index = selected.Index;
        Queue([this, index, task] {
            const std::lock_guard<std::mutex> lock(FLock);
            PostAll(ReaderProtocol::CardLocked, Pack(index, task), false);
        });
        return TReply::Fail(error.Code, error.what());
    } catch (const TTerminalError& error) {
        return TReply::Fail(error.Code, error.what());
    }
}

TReaderLibrary::TReply TReaderLibrary::Transfer(int32_t, const TTerminalList::TSelected& selected,
                                                const std::vector<std::string>& words, const unsigned char* input,
                                                int32_t inputLength, int32_t outputSize)
{
    long long offset = 0, count = 0;
    if (words.size() != 4 || !Number(words[2], offset) || !Number(words[3], count) || offset < 0 || count < 0)
        return TReply::Fail(InvalidArgument, "Invalid offset or length");
    TTerminal& terminal = *selected.Terminal;
    const TCardInfo info = terminal.Info();
    if (static_cast<unsigned long long>(offset) > info.MemSize ||
        static_cast<unsigned long long>(count) > info.MemSize - static_cast<std::size_t>(offset))
        return TReply::Fail(BeyondMemory, "The transfer goes beyond the end of the card memory");
    const bool reading = Verb(words) == "MemRead";
    if (reading && outputSize < count)
        return TReply::Fail(BufferTooSmall, "The reply does not fit the output buffer");
    if (!reading && (!input || inputLength < count))
        return TReply::Fail(InvalidArgument, "Less input than the length given");

    const int index = selected.Index;
    const auto post = [this, index](int value) {
        const std::lock_guard<std::mutex> lock(FLock);
        Queue([this, index, value] {
            const std::lock_guard<std::mutex> lock(FLock);
            PostAll(Progress, Pack(index, value), false);
        });
    };
    bool started = false;
    const auto progress = [&](int from, int to) {
        return [&, from, to](int percent) {
            started = true;
            post(from + (to - from) * std::clamp(percent, 0, 100) / 100);
        };
    };
    try {
        const auto session = terminal.Exclusive();
        TCardBytes bytes(static_cast<std::size_t>(count));
        if (reading) {
            terminal.Read(std::size_t(offset), bytes.data(), bytes.size(), progress(0, 100));
            TReply reply = TReply::Ok();
            reply.Bytes = std::move(bytes);
            return reply;
        }
        terminal.Write(std::size_t(offset), input, bytes.size(), progress(0, WriteShare));
        // A write counts as done only once the card gives back what was written.
        terminal.Read(std::size_t(offset), bytes.data(), bytes.size(), progress(WriteShare, 100));
        if (!std::equal(bytes.begin(), bytes.end(), input))
            throw TTerminalError(MemoryFailed, "The card memory could not be written: it reads back other bytes");
        return TReply::Ok();
    } catch (...) {
        // A transfer that fails ends its progress all the same, so that whoever shows it can close.
        if (started)
            post(100);
        throw;
    }
}

TReaderLibrary::TReply TReaderLibrary::DeviceCommand(const std::vector<std::string>& words)
{
    const std::string verb = Verb(words);
    const std::string detail = words.size() > 2 ? words[2] : std::string();
    const std::string mode = FTerminals.Automatic() ? "auto" : "manual";
    if (verb == "List") {
        std::string lines;
        for (const std::string& name : FTerminals.Names())
            lines += name + "\r\n";
        return TReply::Ok(lines);
    }
    if (verb == "Info" && detail == "Index")
        return TReply::Ok(std::to_string(FTerminals.Selected().Index));
    if (verb == "Info" && detail == "Mode")
        return TReply::Ok(mode);
    if (verb == "Info") {
        const TTerminalList::TSelected selected = FTerminals.Selected();
        if (!selected.Terminal)
            return TReply::Ok("Index=-1\r\nMode=" + mode + "\r\n");
        return TReply::Ok("Name=" + selected.Terminal->Name() + "\r\nKind=" + selected.Terminal->Kind() +
                          "\r\nPort=" + selected.Terminal->Port() + "\r\nIndex=" + std::to_string(selected.Index) +
                          "\r\nMode=" + mode + "\r\n");
    }
    long long number = 0;
    if (verb == "Select") {
        if (words.size() != 3 || !Number(detail, number))
            return TReply::Fail(InvalidArgument, "Invalid terminal index");
        if (!FTerminals.Select(number)) {
            const std::string problem = FTerminals.Problem();
            return TReply::Fail(NoSuchTerminal,
                                "No terminal with this index" + (problem.empty() ? "" : " (" + problem + ")"));
        }
        FTerminals.Wake(); // the windows hear of the new terminal's card at once
        return TReply::Ok();
    }
    if (verb == "SearchComPort") {
        if (words.size() != 3 || !Number(detail, number) || number < 1 || number > 255)
            return TReply::Fail(InvalidArgument, "Invalid port number");
        // No serial terminal is supported in this build: every search runs its course and finds none.
        const std::lock_guard<std::mutex> lock(FLock);
        Queue([this, port = static_cast<int>(number)] {
            for (int percent = 0; percent <= 100; percent += 25) {
                {
                    const std::lock_guard<std::mutex> lock(FLock);
                    PostAll(DeviceSearch, Pack(0, port, percent), false);
                }
                std::this_thread::sleep_for(SearchStep);
            }
            const std::lock_guard<std::mutex> lock(FLock);
            PostAll(DeviceSearch, Pack(0, port, SearchNone), false);
        });
        return TReply::Ok();
    }
    return TReply::Fail(UnknownCommand, "Unknown command");
}

TReaderLibrary::TReply TReaderLibrary::SystemCommand(int32_t client, const std::vector<std::string>& words)
{
    const std::string verb = Verb(words);
    long long handle = 0, message = 0;
    const std::lock_guard<std::mutex> lock(FLock);
    if (verb == "AddHWndMsg") {
        if (words.size() != 4 || !Number(words[2], handle) || !Number(words[3], message) || handle <= 0)
            return TReply::Fail(InvalidArgument, "Invalid window or message");
        // The library's thread tells the window the present state on its next turn, which comes at once.
        FWindows.push_back({static_cast<std::uintptr_t>(handle), static_cast<unsigned>(message), client, false});
        FTerminals.Wake();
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

// The client's row in "System,TaskList,".
int TReaderLibrary::TaskIndex(int32_t client)
{
    const auto found = FClients.find(client);
    return found == FClients.end() ? -1 : int(std::distance(FClients.begin(), found));
}

// ---- notifications, posted by the library's thread

void TReaderLibrary::Queue(std::function<void()> job)
{
    if (FWindows.empty() || !FThread.joinable())
        return; // nobody to tell
    FJobs.push_back(std::move(job));
    FTerminals.Wake();
}

// The host program's PostMessageA, found by name; without it the library stays silent.
void TReaderLibrary::PostTo(const TWindow& window, unsigned code, std::intptr_t lParam)
{
    static const auto post = reinterpret_cast<TPostMessage>(::dlsym(RTLD_DEFAULT, "PostMessageA"));
    if (post)
        post(window.Handle, window.Message, code, lParam);
}

void TReaderLibrary::PostAll(unsigned code, std::intptr_t lParam, bool toldOnly)
{
    for (const TWindow& window : FWindows) {
        if (window.Told || !toldOnly)
            PostTo(window, code, lParam);
    }
}

// Tells the windows that have been told before of a card: waiting, or detected and then valid or invalid.
void TReaderLibrary::PostCard(int index, const TCardStatus& status, bool toldOnly)
{
    if (index < 0)
        PostAll(DeviceError, Pack(-1), toldOnly);
    else if (status.State == TCardState::None)
        PostAll(CardWaiting, Pack(index), toldOnly);
    else {
        PostAll(CardDetected, Pack(index), toldOnly);
        PostAll(status.State == TCardState::Valid ? CardValid : CardInvalid, Pack(index), toldOnly);
    }
}

// Posts what changed since the windows were last told: the terminal list, then the selected terminal's card. A card
// that gave way to another is reported as taken out first. New windows are told the present state.
void TReaderLibrary::Report(const TTerminalList::TView& view)
{
    // Every window hears of it: one registered a moment ago may have read the list before the change.
    if (view.Generation != FPostedGeneration)
        PostAll(DeviceListChanged, Pack(0), false);
    FPostedGeneration = view.Generation;
    const bool cardChanged = view.Index != FPosted.Index || view.Status != FPosted.Status;
    if (FPostedAny && cardChanged) {
        if (view.Index >= 0 && FPosted.Index >= 0 && FPosted.Status.State != TCardState::None &&
            view.Status.State != TCardState::None)
            PostAll(CardWaiting, Pack(FPosted.Index), true);
        PostCard(view.Index, view.Status, true);
    }
    for (TWindow& window : FWindows) {
        if (window.Told)
            continue;
        window.Told = true;
        const auto post = [&](unsigned code) { PostTo(window, code, Pack(view.Index)); };
        if (view.Index < 0)
            post(DeviceError);
        else if (view.Status.State == TCardState::None)
            post(CardWaiting);
        else {
            post(CardDetected);
            post(view.Status.State == TCardState::Valid ? CardValid : CardInvalid);
        }
    }
    FPosted = view;
    FPostedAny = true;
}

void TReaderLibrary::StartThread()
{
    const std::lock_guard<std::mutex> control(FThreadControl);
    const std::lock_guard<std::mutex> lock(FLock);
    if (FThread.joinable())
        return;
    FStopping = false;
    // The terminal list as the clients can have read it so far: every change from here on is told.
    FPostedGeneration = FTerminals.View().Generation;
    FThread = std::thread([this] { Run(); });
}

// Stops the thread and waits for it; the library then runs nothing of its own until a client opens again.
void TReaderLibrary::StopThread()
{
    const std::lock_guard<std::mutex> control(FThreadControl);
    std::thread thread;
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
        thread = std::move(FThread);
    }
    FTerminals.Wake();
    if (thread.joinable())
        thread.join();
    const std::lock_guard<std::mutex> lock(FLock);
    FJobs.clear();
    FPostedAny = false;
}

// Runs the queued posts and watches the terminals, each turn after a change or at the latest after PollInterval.
void TReaderLibrary::Run()
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FLock);
            while (!FJobs.empty() && !FStopping) {
                auto job = std::move(FJobs.front());
                FJobs.pop_front();
                lock.unlock();
                job();
                lock.lock();
            }
            if (FStopping)
                return;
        }
        const TTerminalList::TView view = FTerminals.Refresh(); // may block: without the lock
        {
            const std::lock_guard<std::mutex> lock(FLock);
            if (FStopping)
                return;
            Report(view);
        }
        FTerminals.Wait(PollInterval);
    }
}
