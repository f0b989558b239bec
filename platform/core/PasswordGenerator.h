#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

// New passwords from the system's secure random source: letters, digits and the symbols that most sites accept, all
// ASCII and so within code page 1252. Every password holds a lower-case and an upper-case letter, a digit and a symbol,
// as many sites demand; every password of the length that does is equally likely.
namespace PasswordGenerator {

constexpr qsizetype DefaultLength = 20;
constexpr qsizetype MinLength = 4; // room for one character of each kind
constexpr qsizetype MaxLength = 4096;

// The characters a password is made of: A-Z, a-z, 0-9 and the symbols. Quotes, back slash, blank, comma, semicolon,
// brackets of every kind and the back quote are left out: sites and command lines take them worst.
QByteArrayView Alphabet();

// Fills the buffer with random bytes.
using TRandomBytes = std::function<void(char* buffer, qsizetype size)>;
// The kernel's random source (getrandom), which waits only until it has been seeded once at boot. Raises Exception
// when it fails.
void SystemRandomBytes(char* buffer, qsizetype size);

// A new password of the given length (MinLength to MaxLength; Exception otherwise). The caller burns it.
QByteArray Generate(qsizetype length = DefaultLength, const TRandomBytes& random = SystemRandomBytes);

} // namespace PasswordGenerator
