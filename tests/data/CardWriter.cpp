// A second program that writes the virtual card through our reader library, for the tests of two writers at once:
//   card-writer LIBRARY ID WRITES
// fills the whole card WRITES times, each time with the text "ID:i;" repeated, and prints for each write "ok i" or
// "failed i: TEXT".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <vector>

namespace {

using TCommand = int32_t (*)(int32_t*, const char*, int32_t*, const void*, int32_t*, void*, int32_t*);

TCommand Command;
int32_t Client = -1;

int32_t Send(const std::string& command, const void* input, int32_t inputLength, std::string* reply)
{
    int32_t length = static_cast<int32_t>(command.size());
    std::vector<char> buffer(32768);
    int32_t outputLength = static_cast<int32_t>(buffer.size());
    const int32_t result = Command(&Client, command.data(), &length, input, &inputLength, buffer.data(), &outputLength);
    if (result > 0) {
        int32_t queryLength = 20, none = 0;
        outputLength = 254;
        Command(&Client, "System,Info,ErrText,", &queryLength, nullptr, &none, buffer.data(), &outputLength);
    }
    if (reply)
        reply->assign(buffer.data(), static_cast<std::size_t>(outputLength > 0 ? outputLength : 0));
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4)
        return 2;
    void* library = ::dlopen(argv[1], RTLD_NOW);
    Command = library ? reinterpret_cast<TCommand>(::dlsym(library, "SCardComand")) : nullptr;
    int32_t none = 0;
    if (!Command || Command(&Client, nullptr, &none, nullptr, &none, nullptr, &none) > 0)
        return 1;
    std::string info;
    if (Send("Card,Info,", nullptr, 0, &info) > 0) {
        std::printf("failed info: %s\n", info.c_str());
        return 1;
    }
    const std::size_t size = std::strtoul(info.c_str() + info.find("MemSize=") + 8, nullptr, 10);
    const int writes = std::atoi(argv[3]);
    for (int i = 0; i < writes; ++i) {
        const std::string stamp = std::string(argv[2]) + ":" + std::to_string(i) + ";";
        std::string memory;
        while (memory.size() < size)
            memory += stamp;
        memory.resize(size);
        std::string error;
        if (Send("Card,MemWrite,0," + std::to_string(size), memory.data(), int32_t(size), &error) > 0)
            std::printf("failed %d: %s\n", i, error.c_str());
        else
            std::printf("ok %d\n", i);
    }
    Send("System,Destroy,", nullptr, 0, nullptr);
    ::dlclose(library);
    return 0;
}
