// tresorix-card: the cards of the virtual card terminal, made, inserted, removed and looked at from the command line.
#include "PcscCard.h"
#include "VirtualCardStore.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const Help = R"(usage: tresorix-card COMMAND [ARGUMENTS]

Commands:
  create NAME [--size BYTES]   make a new card of zero bytes (8192 unless given; 16 to 65536)
  insert NAME                  put the card into the virtual terminal (a card already in it is taken out)
  remove                       take the card out of the terminal
  status                       tell which card is in the terminal
  list                         list the cards
  dump NAME                    print the card memory in hexadecimal
  format [--reader NAME] [--size BYTES]
                               make the vault file (EF 5452, 8192 bytes unless given; 16 to 32768) on a blank
                               processor card in a PC/SC reader (the first reader holding a card unless given);
                               take the card out and put it back before using it

The cards are files NAME.card in $XDG_DATA_HOME/tresorix/virtual-cards (~/.local/share/tresorix/virtual-cards);
without HOME or XDG_DATA_HOME the tool refuses.
Exit status: 0 success; 1 failure, a card name, size or card that the tool refuses among them; 2 a command or
arguments it does not know.
)";

int Usage()
{
    std::fputs(Help, stderr);
    return 2;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "tresorix-card: %s\n", message.c_str());
    return 1;
}

// The first reader that holds a card.
std::string ReaderWithCard(const TPcscContext& context)
{
    DWORD size = 0;
    if (context.Api().ListReaders(context.Get(), nullptr, nullptr, &size) != SCARD_S_SUCCESS)
        return {};
    std::vector<char> names(size);
    context.Api().ListReaders(context.Get(), nullptr, names.data(), &size);
    for (const char* name = names.data(); name < names.data() + size && *name; name += std::strlen(name) + 1) {
        SCARD_READERSTATE state{};
        state.szReader = name;
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        if (context.Api().GetStatusChange(context.Get(), 0, &state, 1) == SCARD_S_SUCCESS &&
            (state.dwEventState & SCARD_STATE_PRESENT))
            return name;
    }
    return {};
}

int Format(const std::vector<std::string>& args)
{
    std::string reader;
    unsigned long size = VirtualCardStore::FreshCardSize;
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--reader")
            reader = args[i + 1];
        else if (args[i] == "--size") {
            char* end = nullptr;
            size = std::strtoul(args[i + 1].c_str(), &end, 10);
            if (*end != '\0' || size < VirtualCardStore::SmallestCard || size > TPcscCard::LargestFile)
                return Fail("the size is a number from 16 to 32768");
        } else
            return Usage();
    }
    if (args.size() % 2 == 0)
        return Usage();
    std::string problem;
    const auto api = TPcscApi::Load(problem);
    if (!api)
        return Fail(problem);
    TPcscContext context(api);
    if (!context.Open(problem))
        return Fail(problem);
    if (reader.empty())
        reader = ReaderWithCard(context);
    if (reader.empty())
        return Fail("no PC/SC reader holds a card");
    TPcscCard card(context, reader);
    card.Begin();
    const TPcscCard::TIdentity found = card.Identify();
    if (found.Kind == TPcscCard::TKind::Processor)
        return Fail("the card in " + reader + " has its vault file already (" + std::to_string(found.Size) + " bytes)");
    if (found.Kind == TPcscCard::TKind::Storage)
        return Fail("the card in " + reader + " is a storage card: it needs no file");
    if (found.Kind != TPcscCard::TKind::NoFile)
        return Fail(found.Problem);
    card.CreateFile(size);
    const TPcscCard::TIdentity made = card.Identify();
    if (made.Kind != TPcscCard::TKind::Processor)
        return Fail("the card in " + reader + " did not keep the vault file: " + made.Problem);
    std::printf("vault file EF 5452 of %zu bytes made on the card in %s\n", made.Size, reader.c_str());
    return 0;
}

} // namespace

namespace {

int Run(const std::vector<std::string>& args)
{
    if (args.empty())
        return Usage();
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
        std::fputs(Help, stdout);
        return 0;
    }
    try {
        if (command == "create" && (args.size() == 2 || (args.size() == 4 && args[2] == "--size"))) {
            if (!VirtualCardStore::ValidName(args[1]))
                return Fail("a card name is 1 to 64 letters, digits, '-' or '_'");
            unsigned long size = VirtualCardStore::FreshCardSize;
            if (args.size() == 4) {
                char* end = nullptr;
                size = std::strtoul(args[3].c_str(), &end, 10);
                if (!std::isdigit(static_cast<unsigned char>(args[3][0])) || *end != '\0' ||
                    size < VirtualCardStore::SmallestCard || size > VirtualCardStore::LargestCard)
                    return Fail("the size is a number from 16 to 65536");
            }
            if (!VirtualCardStore::Create(args[1], size))
                return Fail("a card named " + args[1] + " exists already");
            return 0;
        }
        if (command == "insert" && args.size() == 2) {
            if (!VirtualCardStore::ValidName(args[1]) || !std::filesystem::exists(VirtualCardStore::CardFile(args[1])))
                return Fail("no card named " + args[1]);
            VirtualCardStore::Insert(args[1]);
            return 0;
        }
        if (command == "remove" && args.size() == 1) {
            VirtualCardStore::Remove();
            return 0;
        }
        if (command == "status" && args.size() == 1) {
            const auto name = VirtualCardStore::Inserted();
            std::printf("%s\n", name ? name->c_str() : "no card in the terminal");
            return 0;
        }
        if (command == "list" && args.size() == 1) {
            for (const std::string& name : VirtualCardStore::Cards())
                std::printf("%s\n", name.c_str());
            return 0;
        }
        if (command == "format")
            return Format(args);
        if (command == "dump" && args.size() == 2) {
            const auto memory = VirtualCardStore::ValidName(args[1]) ? VirtualCardStore::Read(args[1]) : std::nullopt;
            if (!memory)
                return Fail("no readable card named " + args[1]);
            for (std::size_t i = 0; i < memory->size(); ++i)
                std::printf(i % 16 == 15 || i + 1 == memory->size() ? "%02x\n" : "%02x ", (*memory)[i]);
            return 0;
        }
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
    return Usage();
}

} // namespace

int main(int argc, char* argv[])
{
    // A write beyond the file size limit fails and is reported, as on a full disk, instead of ending the tool.
    std::signal(SIGXFSZ, SIG_IGN);
    const int status = Run(std::vector<std::string>(argv + 1, argv + argc));
    // A dump cut short by a full disk is no dump: what standard output did not take is an error.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail(std::string("cannot write to standard output: ") + std::strerror(errno != 0 ? errno : EIO));
    return status;
}
