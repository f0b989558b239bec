#pragma once

#include "Terminal.h"

// A terminal without hardware: its cards are files of the virtual card store, inserted and removed with the
// tresorix-card tool.
class TVirtualTerminal : public TTerminal {
public:
    std::string Name() const override { return "Tresorix virtual card terminal"; }
    std::string Port() const override { return "virtual"; }
    TCardState CardState() override;
    std::string CardName() override;
    std::optional<std::vector<unsigned char>> ReadMemory() override;
    bool WriteMemory(const unsigned char* bytes, std::size_t count) override;
};
