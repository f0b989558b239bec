#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Where the virtual card terminal keeps its cards: one file per card, named NAME.card, in
// $XDG_DATA_HOME/tresorix/virtual-cards (~/.local/share/... when XDG_DATA_HOME is not set); the file's bytes are the
// card memory. The file "inserted" beside them names the card that is in the terminal; without it the terminal waits.
namespace VirtualCardStore {

constexpr std::uintmax_t FreshCardSize = 8192;
constexpr std::uintmax_t SmallestCard = 16;
constexpr std::uintmax_t LargestCard = 65536;

std::filesystem::path Folder();
std::filesystem::path CardFile(const std::string& name);
bool ValidName(const std::string& name);

// The name of the card in the terminal, if any.
std::optional<std::string> Inserted();
void Insert(const std::string& name);
void Remove();

// A new card of zero bytes; false when one of that name exists already.
bool Create(const std::string& name, std::uintmax_t size);
std::vector<std::string> Cards();

// The card memory; nothing when the file cannot be read or its size is no card's.
std::optional<std::vector<unsigned char>> Read(const std::string& name);
// Replaces the first bytes of the card memory; the card keeps its size. The file is replaced whole, never left half
// written.
bool Write(const std::string& name, const unsigned char* bytes, std::size_t count);

} // namespace VirtualCardStore
