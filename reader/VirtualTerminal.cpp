#include "VirtualTerminal.h"

#include "VirtualCardStore.h"

#include <algorithm>

namespace {

// The name of the card in the terminal; raises what a card command reports when there is none.
std::string InsertedCard()
{
    try {
        const auto name = VirtualCardStore::Inserted();
        if (!name)
            throw TTerminalError(ReaderError::NoCard, "No SmartCard in the terminal");
        return *name;
    } catch (const VirtualCardStore::TError& error) {
        throw TTerminalError(ReaderError::NoStore, error.what());
    }
}

TCardBytes Memory(const std::string& name)
{
    auto memory = VirtualCardStore::Read(name);
    if (!memory)
        throw TTerminalError(ReaderError::InvalidCard, "The SmartCard in the terminal cannot be used");
    return std::move(*memory);
}

void CheckRange(std::size_t offset, std::size_t count, std::size_t size)
{
    if (offset > size || count > size - offset)
        throw TTerminalError(ReaderError::BeyondMemory, "The transfer goes beyond the end of the card memory");
}

} // namespace

TCardStatus TVirtualTerminal::Look()
{
    try {
        const VirtualCardStore::TSlot slot = VirtualCardStore::Slot();
        if (slot.Name.empty())
            return {};
        const TCardState state = VirtualCardStore::Read(slot.Name) ? TCardState::Valid : TCardState::Invalid;
        return {state, slot.Name + "#" + std::to_string(slot.Insertion)};
    } catch (const VirtualCardStore::TError&) {
        return {}; // no folder for cards: no card; the card commands say why
    }
}

TCardInfo TVirtualTerminal::Info()
{
    const std::string name = InsertedCard();
    return {Memory(name).size(), name, "virtual memory card", {}};
}

// Holds the card folder's lock, so that no other program changes the card between a write and its reading back.
class TVirtualTerminal::TStoreSession : public TSession {
public:
    explicit TStoreSession(const VirtualCardStore::TLock*& held)
        : FHeld(held)
    {
        FHeld = &FLock;
    }
    ~TStoreSession() override { FHeld = nullptr; }

private:
    VirtualCardStore::TLock FLock;
    const VirtualCardStore::TLock*& FHeld;
};

std::unique_ptr<TSession> TVirtualTerminal::Exclusive()
{
    try {
        return std::make_unique<TStoreSession>(FHeld);
    } catch (const VirtualCardStore::TError& error) {
        throw TTerminalError(ReaderError::NoStore, error.what());
    }
}

void TVirtualTerminal::Read(std::size_t offset, unsigned char* bytes, std::size_t count, const TProgress& progress)
{
    const TCardBytes memory = Memory(InsertedCard());
    CheckRange(offset, count, memory.size());
    progress(0);
    std::copy_n(memory.begin() + static_cast<std::ptrdiff_t>(offset), count, bytes);
    progress(100);
}

void TVirtualTerminal::Write(std::size_t offset, const unsigned char* bytes, std::size_t count,
                             const TProgress& progress)
{
    const std::string name = InsertedCard();
    CheckRange(offset, count, Memory(name).size());
    progress(0);
    // One replacement of the whole card file: a crash leaves the old card or the new one, never a mix.
    try {
        if (FHeld)
            VirtualCardStore::Write(*FHeld, name, offset, bytes, count);
        else
            VirtualCardStore::Write(name, offset, bytes, count);
    } catch (const VirtualCardStore::TError& error) {
        throw TTerminalError(ReaderError::MemoryFailed,
                             std::string("The card memory could not be written: ") + error.what());
    }
    progress(100);
}
