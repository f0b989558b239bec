#include "VirtualTerminal.h"

#include "VirtualCardStore.h"

TCardState TVirtualTerminal::CardState()
{
    const auto name = VirtualCardStore::Inserted();
    if (!name)
        return TCardState::None;
    return VirtualCardStore::Read(*name) ? TCardState::Valid : TCardState::Invalid;
}

std::string TVirtualTerminal::CardName()
{
    return VirtualCardStore::Inserted().value_or(std::string());
}

std::optional<std::vector<unsigned char>> TVirtualTerminal::ReadMemory()
{
    const auto name = VirtualCardStore::Inserted();
    return name ? VirtualCardStore::Read(*name) : std::nullopt;
}

bool TVirtualTerminal::WriteMemory(const unsigned char* bytes, std::size_t count)
{
    const auto name = VirtualCardStore::Inserted();
    return name && VirtualCardStore::Write(*name, bytes, count);
}
