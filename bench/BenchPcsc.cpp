// Reading and writing 8 KiB of a processor card through our reader library against a bare loop of the same APDUs
// through libpcsclite, in the same run, on a real pcscd (bench/pcsc/with-card.sh starts one with the virtual reader
// and the virtual ISO 7816 card, its vault file made). Both sides hold one exclusive transaction per transfer; a
// write of ours is read back, so the bare write is followed by the same reads.
#include "RatioReport.h"

#include <winscard.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Size = 8192;
constexpr unsigned File = 0x5452;
const char* Reader()
{
    const char* reader = std::getenv("TRESORIX_BENCH_READER");
    return reader ? reader : "Virtual PCD 00 01";
}

// ---- our library

using TCommand = int32_t (*)(int32_t*, const char*, int32_t*, const void*, int32_t*, void*, int32_t*);
TCommand Command;
int32_t Client = -1;

int32_t Send(const std::string& command, const void* input, int32_t inputLength, std::vector<char>* reply)
{
    int32_t length = static_cast<int32_t>(command.size());
    std::vector<char> buffer(32768);
    int32_t outputLength = static_cast<int32_t>(buffer.size());
    const int32_t result = Command(&Client, command.data(), &length, input, &inputLength, buffer.data(), &outputLength);
    if (reply)
        reply->assign(buffer.begin(), buffer.begin() + std::max(outputLength, 0));
    return result;
}

std::string Info(const char* name)
{
    std::vector<char> reply;
    if (Send("Card,Info,", nullptr, 0, &reply) > 0)
        return {};
    const std::string text(reply.begin(), reply.end());
    const std::size_t at = text.find(std::string(name) + "=");
    return at == std::string::npos
               ? std::string()
               : text.substr(at + std::strlen(name) + 1, text.find('\r', at) - at - std::strlen(name) - 1);
}

bool OpenLibrary()
{
    void* library = ::dlopen(SCARD32_LIBRARY, RTLD_NOW);
    Command = library ? reinterpret_cast<TCommand>(::dlsym(library, "SCardComand")) : nullptr;
    int32_t none = 0;
    if (!Command || Command(&Client, nullptr, &none, nullptr, &none, nullptr, &none) > 0)
        return false;
    std::vector<char> list;
    Send("Device,List,", nullptr, 0, &list);
    const std::string names(list.begin(), list.end());
    int index = 0;
    for (std::size_t at = 0; at < names.size(); at = names.find('\n', at) + 1, ++index) {
        if (names.compare(at, std::strlen(Reader()), Reader()) == 0)
            break;
    }
    Send("Device,Select," + std::to_string(index), nullptr, 0, nullptr);
    for (int i = 0; i < 100 && Info("MemSize") != std::to_string(Size); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return Info("MemSize") == std::to_string(Size);
}

void LibraryRead(benchmark::State& state)
{
    std::vector<char> memory(Size);
    for (auto _ : state) {
        const char* read = "Card,MemRead,0,8192";
        int32_t length = int32_t(std::strlen(read)), none = 0, out = Size;
        if (Command(&Client, read, &length, nullptr, &none, memory.data(), &out) > 0 || out != Size)
            state.SkipWithError("the library failed to read");
    }
    state.counters["APDUs"] = std::stod(Info("Apdus"));
}

void LibraryWrite(benchmark::State& state)
{
    const std::vector<char> memory(Size, 'w');
    for (auto _ : state) {
        const char* write = "Card,MemWrite,0,8192";
        int32_t length = int32_t(std::strlen(write)), in = Size, out = 0;
        if (Command(&Client, write, &length, memory.data(), &in, nullptr, &out) > 0)
            state.SkipWithError("the library failed to write");
    }
    state.counters["APDUs"] = std::stod(Info("Apdus"));
}

// ---- the bare loop

struct TBare {
    SCARDCONTEXT Context = 0;
    SCARDHANDLE Card = 0;
    DWORD Protocol = 0;
    unsigned long Apdus = 0;

    TBare()
    {
        SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &Context);
        SCardConnect(Context, Reader(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &Card, &Protocol);
    }
    ~TBare()
    {
        SCardDisconnect(Card, SCARD_LEAVE_CARD);
        SCardReleaseContext(Context);
    }
    bool Transmit(const std::vector<unsigned char>& apdu, unsigned char* data = nullptr, std::size_t expected = 0)
    {
        const SCARD_IO_REQUEST send{Protocol, sizeof(SCARD_IO_REQUEST)};
        unsigned char reply[300];
        DWORD length = sizeof reply;
        ++Apdus;
        if (SCardTransmit(Card, &send, apdu.data(), DWORD(apdu.size()), nullptr, reply, &length) != SCARD_S_SUCCESS ||
            length != expected + 2 || reply[length - 2] != 0x90)
            return false;
        if (data)
            std::memcpy(data, reply, expected);
        return true;
    }
    bool Select() { return Transmit({0x00, 0xA4, 0x02, 0x0C, 0x02, File >> 8, File & 0xFF}); }
    bool Read(unsigned char* memory)
    {
        bool ok = Select();
        for (int offset = 0; offset < Size; offset += 256)
            ok = ok && Transmit({0x00, 0xB0, static_cast<unsigned char>(offset >> 8),
                                 static_cast<unsigned char>(offset), 0x00},
                                memory + offset, 256);
        return ok;
    }
    bool Write(const unsigned char* memory)
    {
        bool ok = Select();
        for (int offset = 0; offset < Size; offset += 255) {
            const int length = std::min(255, Size - offset);
            std::vector<unsigned char> apdu{0x00, 0xD6, static_cast<unsigned char>(offset >> 8),
                                            static_cast<unsigned char>(offset), static_cast<unsigned char>(length)};
            apdu.insert(apdu.end(), memory + offset, memory + offset + length);
            ok = ok && Transmit(apdu);
        }
        return ok;
    }
};

void BareRead(benchmark::State& state)
{
    TBare bare;
    std::vector<unsigned char> memory(Size);
    for (auto _ : state) {
        SCardBeginTransaction(bare.Card);
        if (!bare.Read(memory.data()))
            state.SkipWithError("the bare loop failed to read");
        SCardEndTransaction(bare.Card, SCARD_LEAVE_CARD);
    }
    state.counters["APDUs"] = double(bare.Apdus) / double(state.iterations());
}

void BareWrite(benchmark::State& state)
{
    TBare bare;
    std::vector<unsigned char> memory(Size, 'b'), back(Size);
    for (auto _ : state) {
        SCardBeginTransaction(bare.Card);
        if (!bare.Write(memory.data()) || !bare.Read(back.data()) || back != memory)
            state.SkipWithError("the bare loop failed to write");
        SCardEndTransaction(bare.Card, SCARD_LEAVE_CARD);
    }
    state.counters["APDUs"] = double(bare.Apdus) / double(state.iterations());
}

} // namespace

BENCHMARK(LibraryRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BareRead)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(LibraryWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BareWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv)
{
    if (!OpenLibrary()) {
        std::fprintf(stderr,
                     "BenchPcsc: no card with an 8192-byte vault file in %s (run it through "
                     "bench/pcsc/with-card.sh)\n",
                     Reader());
        return 1;
    }
    return RatioReport::Run(argc, argv,
                            {{"read 8 KiB: library / bare libpcsclite", "LibraryRead", "BareRead", 1.1, true},
                             {"write 8 KiB: library / bare libpcsclite", "LibraryWrite", "BareWrite", 1.1, true}});
}
