// The terminal sources of the library's test build: fake terminals that a test makes appear and go with files in
// the folder named by TRESORIX_FAKE_TERMINALS. A file NAME.terminal is a terminal "Fake NAME"; when it holds the
// word "card", a card of 256 bytes is in it. While a file NAME.hold exists, a look at that terminal blocks (and says
// so with a file NAME.held), as a real reader may: for as long as the file is there, at most 20 seconds.
#include "TerminalSource.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

fs::path Folder()
{
    const char* folder = std::getenv("TRESORIX_FAKE_TERMINALS");
    return folder ? fs::path(folder) : fs::path();
}

class TFakeTerminal : public TTerminal {
public:
    explicit TFakeTerminal(std::string name)
        : FName(std::move(name))
    {}
    std::string Name() const override { return "Fake " + FName; }
    std::string Kind() const override { return "fake"; }
    std::string Port() const override { return "fake"; }

    TCardStatus Look() override
    {
        const fs::path hold = Folder() / (FName + ".hold");
        if (fs::exists(hold)) {
            std::ofstream(Folder() / (FName + ".held")) << "held\n";
            for (int i = 0; i < 2000 && fs::exists(hold); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            fs::remove(Folder() / (FName + ".held"));
        }
        std::ifstream file(Folder() / (FName + ".terminal"));
        std::string word;
        file >> word;
        if (word != "card")
            return {};
        return {TCardState::Valid, "fake card"};
    }
    TCardInfo Info() override
    {
        if (Look().State == TCardState::None)
            throw TTerminalError(ReaderError::NoCard, "No SmartCard in the terminal");
        return {FMemory.size(), FName, "fake memory card", {}};
    }
    std::unique_ptr<TSession> Exclusive() override { return std::make_unique<TSession>(); }
    void Read(std::size_t offset, unsigned char* bytes, std::size_t count, const TProgress& progress) override
    {
        std::copy_n(FMemory.begin() + std::ptrdiff_t(offset), count, bytes);
        progress(100);
    }
    void Write(std::size_t offset, const unsigned char* bytes, std::size_t count, const TProgress& progress) override
    {
        std::copy_n(bytes, count, FMemory.begin() + std::ptrdiff_t(offset));
        progress(100);
    }

private:
    std::string FName;
    std::vector<unsigned char> FMemory = std::vector<unsigned char>(256, 0);
};

class TFakeSource : public TTerminalSource {
public:
    std::vector<std::shared_ptr<TTerminal>> Terminals() override
    {
        std::vector<std::string> names;
        std::error_code error;
        if (!Folder().empty()) {
            for (const auto& entry : fs::directory_iterator(Folder(), error)) {
                if (entry.path().extension() == ".terminal")
                    names.push_back(entry.path().stem().string());
            }
        }
        std::sort(names.begin(), names.end());
        std::vector<std::shared_ptr<TTerminal>> terminals;
        for (const std::string& name : names) {
            auto& terminal = FKnown[name];
            if (!terminal)
                terminal = std::make_shared<TFakeTerminal>(name);
            terminals.push_back(terminal);
        }
        return terminals;
    }
    std::string Problem() const override { return "fake terminals only"; }

private:
    std::map<std::string, std::shared_ptr<TTerminal>> FKnown;
};

} // namespace

std::vector<std::unique_ptr<TTerminalSource>> MakeTerminalSources()
{
    std::vector<std::unique_ptr<TTerminalSource>> sources;
    sources.push_back(std::make_unique<TFakeSource>());
    return sources;
}
