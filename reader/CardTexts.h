#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CardBytes.h"

// What the bytes of a chip card and of PC/SC mean, for the PC/SC terminal: the texts of PC/SC return codes and card
// status words, and what an answer to reset (ATR) and the file control parameters of a SELECT tell. No I/O.
namespace CardTexts {

using TBytes = TCardBytes;

// A readable text for every PC/SC return code, with the code in hexadecimal.
std::string PcscError(std::int32_t code);
// A readable text for a card's status word (SW1 SW2), with the word in hexadecimal.
std::string StatusWord(unsigned sw);

// The memory size that a synchronous memory card gives in its 4-byte answer to reset (ISO 7816-10: H2 holds the
// number of data units, 2^(n+6), and their length, 2^u bits), or nothing when the ATR is no such card's or says no
// size.
std::optional<std::size_t> SynchronousCardSize(const TBytes& atr);
// True when the card announces extended Lc and Le fields in the card capabilities of its historical bytes
// (ISO 7816-4, compact-TLV tag 7, third software function table, bit 7).
bool AnnouncesExtendedLength(const TBytes& atr);
// The number of data bytes of a transparent EF from the file control parameters that SELECT returned (template 62,
// tag 80, else 81), or nothing.
std::optional<std::size_t> FileSize(const TBytes& fcp);

std::string Hex(const TBytes& bytes);

} // namespace CardTexts
