#include "VirtualCardStore.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace VirtualCardStore {

fs::path Folder()
{
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (dataHome && *dataHome)
        base = dataHome;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".local" / "share";
    else
        base = "/tmp";
    return base / "tresorix" / "virtual-cards";
}

bool ValidName(const std::string& name)
{
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

fs::path CardFile(const std::string& name)
{
    return Folder() / (name + ".card");
}

std::optional<std::string> Inserted()
{
    std::ifstream slot(Folder() / "inserted");
    std::string name;
    if (!slot || !std::getline(slot, name) || !ValidName(name))
        return std::nullopt;
    return name;
}

void Insert(const std::string& name)
{
    fs::create_directories(Folder());
    const fs::path temporary = Folder() / "inserted.new";
    {
        std::ofstream slot(temporary, std::ios::trunc);
        slot << name << '\n';
    }
    fs::rename(temporary, Folder() / "inserted");
}

void Remove()
{
    std::error_code ignored;
    fs::remove(Folder() / "inserted", ignored);
}

bool Create(const std::string& name, std::uintmax_t size)
{
    fs::create_directories(Folder());
    if (fs::exists(CardFile(name)))
        return false;
    std::ofstream card(CardFile(name), std::ios::binary | std::ios::trunc);
    const std::vector<char> zeros(static_cast<std::size_t>(size), '\0');
    card.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    return static_cast<bool>(card);
}

std::vector<std::string> Cards()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Folder(), error)) {
        if (entry.path().extension() == ".card")
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::vector<unsigned char>> Read(const std::string& name)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(CardFile(name), error);
    if (error || size < SmallestCard || size > LargestCard)
        return std::nullopt;
    std::ifstream card(CardFile(name), std::ios::binary);
    std::vector<unsigned char> memory(static_cast<std::size_t>(size));
    if (!card.read(reinterpret_cast<char*>(memory.data()), static_cast<std::streamsize>(memory.size())))
        return std::nullopt;
    return memory;
}

bool Write(const std::string& name, const unsigned char* bytes, std::size_t count)
{
    auto memory = Read(name);
    if (!memory || count > memory->size())
        return false;
    std::copy(bytes, bytes + count, memory->begin());
    const fs::path temporary = CardFile(name).string() + ".new";
    {
        std::ofstream card(temporary, std::ios::binary | std::ios::trunc);
        card.write(reinterpret_cast<const char*>(memory->data()), static_cast<std::streamsize>(memory->size()));
        card.flush();
        if (!card)
            return false;
    }
    std::error_code error;
    fs::rename(temporary, CardFile(name), error);
    return !error;
}

} // namespace VirtualCardStore
