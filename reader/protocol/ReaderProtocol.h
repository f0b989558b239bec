#pragma once

// What the reader library and its callers agree on beyond the command texts: the notification message, the codes it
// carries in WParam, and how LParam packs its bytes. Plain C++, shared by the library and the card component.

#include <cstdint>

namespace ReaderProtocol {

// The message number under which the card component registers its window: WM_USER + 110.
constexpr unsigned NotifyMessage = 0x0400 + 110;

enum TNotification : unsigned {
    DeviceError = 100,       // the selected terminal is gone or failed; b0 the terminal
    CardWaiting = 110,       // no card in the terminal; b0
    CardDetected = 120,      // a card arrived; 130 or 140 follows; b0
    CardInvalid = 130,       // the card cannot be used; b0
    CardValid = 140,         // the card can be read and written; b0
    CardActive = 150,        // the card is in use and waits for "Card,Unlock,"; b0
    CardLocked = 160,        // the card refuses writing until it is unlocked; b0, b2 the task (signed)
    Progress = 200,          // a transfer runs; b0, b2 0..100 (100: done)
    DeviceListChanged = 300, // a terminal came or went
    DeviceSearch = 301,      // a port search runs; b2 the port, b3 0..100, 254 found, 255 none (unsigned)
    TaskListChanged = 310,
    CardInfoChanged = 320,
};

// Search results in b3 of DeviceSearch.
constexpr int SearchFound = 254;
constexpr int SearchNone = 255;

// LParam: bits 0-7 b0, 16-23 b2, 24-31 b3.
constexpr std::intptr_t Pack(int b0, int b2 = 0, int b3 = 0)
{
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(b0) & 0xFFu) |
                                      (static_cast<std::uint32_t>(b2) & 0xFFu) << 16 |
                                      (static_cast<std::uint32_t>(b3) & 0xFFu) << 24);
}

constexpr int SignedByte(std::intptr_t lParam, int shift)
{
    return static_cast<std::int8_t>((static_cast<std::uintptr_t>(lParam) >> shift) & 0xFFu);
}

constexpr int UnsignedByte(std::intptr_t lParam, int shift)
{
    return static_cast<int>((static_cast<std::uintptr_t>(lParam) >> shift) & 0xFFu);
}

} // namespace ReaderProtocol
