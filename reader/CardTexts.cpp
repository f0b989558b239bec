#include "CardTexts.h"

#include <cstdio>
#include <map>

namespace CardTexts {

namespace {

std::string HexNumber(unsigned long value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*lX", digits, value);
    return text;
}

} // namespace

std::string PcscError(std::int32_t code)
{
    static const std::map<std::uint32_t, const char*> texts = {
        {0x80100001, "PC/SC internal error"},
        {0x80100002, "the operation was cancelled"},
        {0x80100003, "invalid handle"},
        {0x80100004, "invalid parameter"},
        {0x80100005, "invalid target"},
        {0x80100006, "not enough memory"},
        {0x80100007, "timeout of the PC/SC service"},
        {0x80100008, "the buffer is too small"},
        {0x80100009, "unknown reader"},
        {0x8010000A, "the operation timed out"},
        {0x8010000B, "the card is in use by another program"},
        {0x8010000C, "no card in the reader"},
        {0x8010000D, "unknown card"},
        {0x8010000E, "the card cannot be ejected"},
        {0x8010000F, "the card does not speak a protocol that the reader offers"},
        {0x80100010, "the reader is not ready"},
        {0x80100011, "invalid value"},
        {0x80100012, "the PC/SC service stopped the operation"},
        {0x80100013, "communication error with the reader"},
        {0x80100014, "unknown internal error of the reader"},
        {0x80100015, "invalid answer to reset from the card"},
        {0x80100016, "the card stopped answering within the transaction"},
        {0x80100017, "the reader is gone"},
        {0x80100018, "the PC/SC service was shut down"},
        {0x80100019, "PCI too small"},
        {0x8010001A, "the reader driver does not support this reader"},
        {0x8010001B, "the reader driver cannot run for this reader"},
        {0x8010001C, "the card does not support this operation"},
        {0x8010001D, "the PC/SC service (pcscd) is not running"},
        {0x8010001E, "the PC/SC service stopped"},
        {0x8010001F, "unexpected error"},
        {0x80100020, "no card certificate"},
        {0x80100021, "card file not found"},
        {0x80100022, "the reader does not support this feature"},
        {0x80100023, "the card directory does not exist"},
        {0x80100024, "the card file does not exist"},
        {0x80100025, "no access to the card file"},
        {0x80100026, "the card is full"},
        {0x80100027, "the card refuses access"},
        {0x80100028, "no PIN cache"},
        {0x80100029, "no such key container"},
        {0x8010002A, "the card is too slow"},
        {0x8010002B, "the smart card service failed"},
        {0x8010002C, "the smart card service is unavailable"},
        {0x8010002D, "the card does not recognise the key"},
        {0x8010002E, "no readers are connected"},
        {0x8010002F, "communication data lost"},
        {0x80100030, "no such key container"},
        {0x80100031, "the PC/SC server is stopped"},
        {0x80100065, "the card does not match its configured use"},
        {0x80100066, "the card does not answer to reset"},
        {0x80100067, "the card is not powered"},
        {0x80100068, "the card was reset by another program"},
        {0x80100069, "the card was taken out"},
        {0x8010006A, "access denied by the card's security rules"},
        {0x8010006B, "wrong PIN"},
        {0x8010006C, "the card's PIN is blocked"},
        {0x8010006D, "end of the card's data"},
        {0x8010006E, "the user cancelled"},
        {0x8010006F, "no card PIN given"},
    };
    const auto found = texts.find(static_cast<std::uint32_t>(code));
    const std::string text = found != texts.end() ? found->second : "PC/SC error";
    return text + " (PC/SC " + HexNumber(static_cast<std::uint32_t>(code), 8) + ")";
}

std::string StatusWord(unsigned sw)
{
    static const std::map<unsigned, const char*> texts = {
        {0x6281, "part of the returned data may be corrupted"},
        {0x6282, "end of the file reached before all bytes were read"},
        {0x6581, "the card's memory failed"},
        {0x6700, "wrong length"},
        {0x6881, "logical channel not supported"},
        {0x6882, "secure messaging not supported"},
        {0x6981, "command incompatible with the file structure"},
        {0x6982, "the card is locked: a PIN or key must be presented first"},
        {0x6983, "the card's PIN or key is blocked"},
        {0x6984, "referenced data not usable"},
        {0x6985, "conditions of use not satisfied"},
        {0x6986, "command not allowed: no file selected"},
        {0x6A80, "incorrect data"},
        {0x6A81, "function not supported by the card"},
        {0x6A82, "file not found"},
        {0x6A84, "not enough memory on the card"},
        {0x6A86, "incorrect parameters P1-P2"},
        {0x6A89, "the file exists already"},
        {0x6B00, "offset outside the file or the memory"},
        {0x6D00, "the card does not know this command"},
        {0x6E00, "the card does not know this class of command"},
        {0x6F00, "the card failed without saying why"},
    };
    std::string text;
    if (const auto found = texts.find(sw); found != texts.end())
        text = found->second;
    else if ((sw & 0xFFF0) == 0x63C0)
        text = "verification failed, " + std::to_string(sw & 0x0F) + " tries left";
    else if ((sw & 0xFF00) == 0x6400 || (sw & 0xFF00) == 0x6500)
        text = "the card's memory is unchanged or failed";
    else if ((sw & 0xFF00) == 0x6C00)
        text = "wrong length expected: " + std::to_string(sw & 0xFF);
    else
        text = "the card refused the command";
    return text + " (status " + HexNumber(sw, 4) + ")";
}

std::optional<std::size_t> SynchronousCardSize(const TBytes& atr)
{
    // Asynchronous cards start with TS = 3B or 3F; a synchronous card's header is four bytes of its own.
    if (atr.size() != 4 || atr[0] == 0x3B || atr[0] == 0x3F)
        return std::nullopt;
    const unsigned units = (atr[1] >> 3) & 0x0F, unitBits = atr[1] & 0x07;
    if (units == 0 || units > 10)
        return std::nullopt;
    const std::size_t bits = (std::size_t(1) << (units + 6)) * (std::size_t(1) << unitBits);
    return bits / 8;
}

bool AnnouncesExtendedLength(const TBytes& atr)
{
    if (atr.size() < 2 || (atr[0] != 0x3B && atr[0] != 0x3F))
        return false;
    // Walk the interface bytes to find where the historical bytes start.
    std::size_t position = 1;
    unsigned y = atr[1] >> 4;
    const std::size_t historical = atr[1] & 0x0F;
    ++position;
    while (true) {
        const bool td = y & 0x08;
        position += ((y & 1) != 0) + ((y & 2) != 0) + ((y & 4) != 0);
        if (!td)
            break;
        if (position >= atr.size())
            return false;
        y = atr[position] >> 4;
        ++position;
    }
    if (position + historical > atr.size() || historical < 1 || atr[position] != 0x80)
        return false;
    // Compact-TLV objects after the category indicator 80.
    for (std::size_t i = position + 1; i < position + historical;) {
        const unsigned tag = atr[i] >> 4, length = atr[i] & 0x0F;
        if (tag == 0x7 && length >= 3 && i + 3 < atr.size())
            return (atr[i + 3] & 0x40) != 0;
        i += 1 + length;
    }
    return false;
}

std::optional<std::size_t> FileSize(const TBytes& fcp)
{
    if (fcp.size() < 2 || fcp[0] != 0x62)
        return std::nullopt;
    std::optional<std::size_t> excluding, including;
    for (std::size_t i = 2; i + 1 < fcp.size();) {
        const unsigned tag = fcp[i];
        const std::size_t length = fcp[i + 1];
        if (i + 2 + length > fcp.size())
            break;
        std::size_t value = 0;
        for (std::size_t k = 0; k < length && k < sizeof(std::size_t); ++k)
            value = value << 8 | fcp[i + 2 + k];
        if (tag == 0x80 && length > 0)
            excluding = value;
        if (tag == 0x81 && length > 0)
            including = value;
        i += 2 + length;
    }
    return excluding ? excluding : including;
}

std::string Hex(const TBytes& bytes)
{
    std::string text;
    for (unsigned char byte : bytes)
        text += HexNumber(byte, 2);
    return text;
}

} // namespace CardTexts
