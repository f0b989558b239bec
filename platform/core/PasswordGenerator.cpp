#include "PasswordGenerator.h"

#include "BurnString.h"
#include "Exception.h"
#include "SysUtils.h"

#include <cerrno>

#include <sys/random.h>

namespace PasswordGenerator {
namespace {

constexpr char Characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                              "abcdefghijklmnopqrstuvwxyz"
                              "0123456789"
                              "!#$%&*+-./:=?@^_~";
constexpr qsizetype AlphabetSize = sizeof Characters - 1;
// A random byte below this picks a character without favouring any: it is the largest multiple of the alphabet's size
// that a byte holds. Bytes at or above it are drawn again.
constexpr unsigned FairBytes = 256 - 256 % AlphabetSize;

bool HasEveryKind(QByteArrayView password)
{
    bool lower = false, upper = false, digit = false, symbol = false;
    for (char c : password) {
        if (c >= 'a' && c <= 'z')
            lower = true;
        else if (c >= 'A' && c <= 'Z')
            upper = true;
        else if (c >= '0' && c <= '9')
            digit = true;
        else
            symbol = true;
    }
    return lower && upper && digit && symbol;
}

// Any length of characters, each one drawn alone from the alphabet.
void Draw(QByteArray& password, const TRandomBytes& random)
{
    QByteArray bytes(password.size(), Qt::Uninitialized);
    qsizetype filled = 0;
    qsizetype used = bytes.size();
    while (filled < password.size()) {
        if (used == bytes.size()) {
            random(bytes.data(), bytes.size());
            used = 0;
        }
        const auto byte = static_cast<unsigned char>(bytes[used++]);
        if (byte < FairBytes)
            password[filled++] = Characters[byte % AlphabetSize];
    }
    BurnString(bytes);
}

} // namespace

QByteArrayView Alphabet()
{
    return QByteArrayView(Characters, AlphabetSize);
}

void SystemRandomBytes(char* buffer, qsizetype size)
{
    qsizetype filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(buffer + filled, static_cast<std::size_t>(size - filled), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw Exception(QStringLiteral("Der Zufallsgenerator des Systems versagt: %1")
                                .arg(InOutErrorMessage(got < 0 ? errno : EIO)));
        filled += got;
    }
}

QByteArray Generate(qsizetype length, const TRandomBytes& random)
{
    if (length < MinLength || length > MaxLength)
        throw Exception(QStringLiteral("Ein Passwort hat %1 bis %2 Zeichen.").arg(MinLength).arg(MaxLength));
    // Drawing again until every kind is there keeps all passwords that have them equally likely.
    QByteArray password(length, Qt::Uninitialized);
    do
        Draw(password, random);
    while (!HasEveryKind(password));
    return password;
}

} // namespace PasswordGenerator
