#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

enum class TCardState { None, Valid, Invalid };

// The library's error codes, the results of SCardComand above 0.
namespace ReaderError {
enum : std::int32_t {
    UnknownCommand = 1,
    NoCard = 2,
    InvalidCard = 3,
    BeyondMemory = 4,
    MemoryFailed = 5,
    InvalidClient = 6,
    BufferTooSmall = 7,
    NoSuchTerminal = 8,
    InvalidArgument = 9,
    TerminalFailed = 10,
    CardLocked = 11,
    NoStore = 12,
};
} // namespace ReaderError

// What a look at a terminal finds: a card or none, and the card's identity, which changes when one card is taken out
// and another (or the same one again) put in.
struct TCardStatus {
    TCardState State = TCardState::None;
    std::string Identity;
    bool operator==(const TCardStatus&) const = default;
};

struct TCardInfo {
    std::size_t MemSize = 0;
    std::string Name;
    std::string Type;
    std::string Extra; // further name=value lines of this kind of terminal, each ended by CR LF
};

// A failure of a terminal or its card, with the text that "System,Info,ErrText," hands on and the library's code.
class TTerminalError : public std::runtime_error {
public:
    TTerminalError(std::int32_t code, const std::string& text)
        : std::runtime_error(text)
        , Code(code)
    {}
    std::int32_t Code;
};

// The card refuses to be written until it is unlocked (a PIN or key not yet verified); nothing was written.
class TCardLocked : public TTerminalError {
public:
    using TTerminalError::TTerminalError;
};

// Reports a transfer's progress, 0..100; 100 once all of it is done.
using TProgress = std::function<void(int percent)>;

// An exclusive hold on a terminal's card for the length of a transfer: no other program reaches the card meanwhile.
class TSession {
public:
    virtual ~TSession() = default;
};

// A card terminal as the library drives it. The library keeps a list of them, the virtual terminal first; each call
// may block (a real reader answers in its own time), and the library never holds its own lock around one. Calls on
// one terminal come from one thread at a time, except Look, which the library's own thread makes at any time.
class TTerminal {
public:
    virtual ~TTerminal() = default;
    virtual std::string Name() const = 0;
    // What kind of terminal this is ("virtual", "PC/SC") and where it is attached.
    virtual std::string Kind() const = 0;
    virtual std::string Port() const = 0;

    // Looks at the terminal now. Never raises: a terminal that cannot be looked at holds no card.
    virtual TCardStatus Look() = 0;
    // The card's size and description, without reading its memory. The calls below raise TTerminalError.
    virtual TCardInfo Info() = 0;
    virtual std::unique_ptr<TSession> Exclusive() = 0;
    virtual void Read(std::size_t offset, unsigned char* bytes, std::size_t count, const TProgress& progress) = 0;
    // Raises TCardLocked when the card refuses for want of verification, before anything was written.
    virtual void Write(std::size_t offset, const unsigned char* bytes, std::size_t count,
                       const TProgress& progress) = 0;
    // "Card,Unlock,": the card may be used by others again. Nothing to do for most cards.
    virtual void Unlock() {}
};
