// A storage (memory) card for the virtual PC/SC reader of vsmartcard-vpcd, answering as a reader driver answers for
// a memory card: READ BINARY (FF B0) and UPDATE BINARY (FF D6) on a flat memory, addressed by P1 P2.
//   virtual-storage-card PORT MEMORY-FILE [--locked]
// connects to the reader on 127.0.0.1:PORT and keeps the card memory in MEMORY-FILE, whose size is the card's
// (written back after every update), so the card keeps its data when the program stops and starts again: stopping it
// takes the card out of the reader, starting it puts it back. Its answer to reset is that of a synchronous memory
// card (ISO 7816-10), whose second byte gives the size. --locked: the card refuses every update with 69 82, as a
// card whose PIN has not been presented.
// The reader's protocol: every message is a 2-byte big-endian length and its bytes; a 1-byte message from the reader
// is a control (0 power off, 1 power on, 2 reset, 4 send the answer to reset), anything longer a command APDU,
// answered with the response APDU.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using TBytes = std::vector<unsigned char>;

bool ReadAll(int fd, unsigned char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t got = ::read(fd, bytes, count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool Send(int fd, const TBytes& message)
{
    TBytes framed{static_cast<unsigned char>(message.size() >> 8), static_cast<unsigned char>(message.size())};
    framed.insert(framed.end(), message.begin(), message.end());
    return ::write(fd, framed.data(), framed.size()) == static_cast<ssize_t>(framed.size());
}

// H2 of a synchronous card's answer to reset: bits 7-4 the number of data units, 2^(n+6); bits 3-1 the unit, 2^u
// bits (3: bytes).
unsigned char SizeCode(std::size_t size)
{
    unsigned char code = 0;
    for (std::size_t units = 128; units < size && code < 15; units *= 2)
        ++code;
    return static_cast<unsigned char>((code + 1) << 3 | 3);
}

struct TCard {
    std::string File;
    TBytes Memory;
    bool Locked = false;

    TBytes Answer(const TBytes& apdu)
    {
        if (apdu.size() < 5)
            return {0x67, 0x00};
        if (apdu[0] != 0xFF)
            return {0x6E, 0x00}; // a memory card knows no class but the reader's
        const std::size_t offset = std::size_t(apdu[2]) << 8 | apdu[3];
        if (apdu[1] == 0xB0) {
            const std::size_t wanted = apdu[4] == 0 ? 256 : apdu[4];
            if (apdu.size() != 5 || offset >= Memory.size())
                return {0x6B, 0x00};
            const std::size_t count = std::min(wanted, Memory.size() - offset);
            TBytes reply(Memory.begin() + std::ptrdiff_t(offset), Memory.begin() + std::ptrdiff_t(offset + count));
            reply.insert(reply.end(), {static_cast<unsigned char>(count < wanted ? 0x62 : 0x90),
                                       static_cast<unsigned char>(count < wanted ? 0x82 : 0x00)});
            return reply;
        }
        if (apdu[1] == 0xD6) {
            const std::size_t count = apdu[4];
            if (apdu.size() != 5 + count || count == 0)
                return {0x67, 0x00};
            if (offset + count > Memory.size())
                return {0x6B, 0x00};
            if (Locked)
                return {0x69, 0x82};
            std::copy(apdu.begin() + 5, apdu.end(), Memory.begin() + std::ptrdiff_t(offset));
            std::ofstream(File, std::ios::binary)
                .write(reinterpret_cast<const char*>(Memory.data()), std::streamsize(Memory.size()));
            return {0x90, 0x00};
        }
        return {0x6D, 0x00};
    }
};

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    std::signal(SIGPIPE, SIG_IGN);
    TCard card;
    card.File = argv[2];
    card.Locked = argc > 3 && std::string(argv[3]) == "--locked";
    std::ifstream file(card.File, std::ios::binary);
    card.Memory.assign(std::istreambuf_iterator<char>(file), {});
    if (card.Memory.empty())
        return 2;
    const TBytes atr{0xA2, SizeCode(card.Memory.size()), 0x10, 0x91};

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("virtual-storage-card: connect");
        return 1;
    }
    for (;;) {
        unsigned char length[2];
        if (!ReadAll(fd, length, 2))
            return 0;
        TBytes message(static_cast<std::size_t>(length[0] << 8 | length[1]));
        if (!ReadAll(fd, message.data(), message.size()))
            return 0;
        if (message.size() == 1) {
            if (message[0] == 4 && !Send(fd, atr))
                return 0;
            continue;
        }
        if (!Send(fd, card.Answer(message)))
            return 0;
    }
}
