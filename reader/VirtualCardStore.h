#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CardBytes.h"

// Where the virtual card terminal keeps its cards: one file per card, named NAME.card, in
// $XDG_DATA_HOME/tresorix/virtual-cards (~/.local/share/... when XDG_DATA_HOME is not set); the file's bytes are the
// card memory. The file "inserted" beside them names the card that is in the terminal and counts the insertions, so
// that a card taken out and put back is a new arrival. Every change takes the folder's lock ("lock", flock), and
// every file is replaced whole through a temporary of its own that is synced before it is renamed: a change reported
// as done is on the disk, and one that failed leaves the old file and no temporary behind.
namespace VirtualCardStore {

constexpr std::uintmax_t FreshCardSize = 8192;
constexpr std::uintmax_t SmallestCard = 16;
constexpr std::uintmax_t LargestCard = 65536;

// A failure of the store, with a text for the user.
class TError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raises TError when neither XDG_DATA_HOME nor HOME names an absolute folder: the cards never go to a folder that
// others may write to.
std::filesystem::path Folder();
std::filesystem::path CardFile(const std::string& name);
bool ValidName(const std::string& name);

// What the terminal holds: the card's name (empty: none) and how many insertions there have been.
struct TSlot {
    std::string Name;
    std::uint64_t Insertion = 0;
};
TSlot Slot();
// The name of the card in the terminal, if any.
std::optional<std::string> Inserted();
void Insert(const std::string& name);
void Remove();

// A new card of zero bytes; false when one of that name exists already. Never leaves a card of another size.
bool Create(const std::string& name, std::uintmax_t size);
std::vector<std::string> Cards();

// The folder's advisory lock (flock on the file "lock"), held for the holder's life. Every change takes it; a caller
// that holds it across several steps (a write and the reading back of it) hands it to the calls below.
class TLock {
public:
    TLock();
    ~TLock();
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    int FFd;
};

// The card memory; nothing when the file cannot be read or its size is no card's.
std::optional<TCardBytes> Read(const std::string& name);
// Replaces count bytes of the card memory from offset; the card keeps its size. Raises TError with the reason when
// the card is missing, the range goes beyond it, or the disk refuses; the card is then as it was.
void Write(const std::string& name, std::size_t offset, const unsigned char* bytes, std::size_t count);
void Write(const TLock& held, const std::string& name, std::size_t offset, const unsigned char* bytes,
           std::size_t count);
// The same from offset 0, reporting failure as false.
bool Write(const std::string& name, const unsigned char* bytes, std::size_t count);

} // namespace VirtualCardStore
