#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

enum class TCardState { None, Valid, Invalid };

// A card terminal as the library drives it. The library keeps a list of them; the virtual terminal is the first and,
// in this build, the only one.
class TTerminal {
public:
    virtual ~TTerminal() = default;
    virtual std::string Name() const = 0;
    virtual std::string Port() const = 0;
    // Looks at the terminal now: is a card in it, and is it one the terminal can use?
    virtual TCardState CardState() = 0;
    virtual std::string CardName() = 0;
    virtual std::optional<std::vector<unsigned char>> ReadMemory() = 0;
    virtual bool WriteMemory(const unsigned char* bytes, std::size_t count) = 0;
};
