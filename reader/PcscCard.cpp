#include "PcscCard.h"

#include <algorithm>

using CardTexts::TBytes;

namespace {

constexpr unsigned Ok = 0x9000;
constexpr DWORD MaxInputAttribute = 0x0007A007; // SCARD_ATTR_MAXINPUT of the CCID driver
constexpr std::size_t ShortRead = 256, ShortWrite = 255;
constexpr std::size_t ExtendedChunk = 65535;

bool Refused(unsigned sw)
{
    return sw == 0x6982 || sw == 0x6983;
}

TBytes Header(unsigned char cla, unsigned char ins, std::size_t offset)
{
    return {cla, ins, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset)};
}

// Appends Lc (and the data) or Le, short or extended.
void AppendLength(TBytes& apdu, std::size_t length, bool extended, bool first)
{
    if (!extended) {
        apdu.push_back(static_cast<unsigned char>(length)); // 256 as 00
        return;
    }
    if (first)
        apdu.push_back(0);
    apdu.push_back(static_cast<unsigned char>(length >> 8));
    apdu.push_back(static_cast<unsigned char>(length));
}

} // namespace

std::string TPcscCard::TIdentity::Type() const
{
    switch (Kind) {
    case TKind::Storage: return "PC/SC storage card";
    case TKind::Processor: return "PC/SC processor card";
    case TKind::NoFile: return "PC/SC processor card without a vault file";
    default: return "unknown PC/SC card";
    }
}

TPcscCard::TPcscCard(const TPcscContext& context, const std::string& reader)
    : FApi(context.Api())
{
    LONG result = FApi.Connect(context.Get(), reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                               &FHandle, &FProtocol);
    // A synchronous memory card speaks neither T=0 nor T=1: the reader driver talks to it in its own way.
    if (result == SCARD_E_PROTO_MISMATCH)
        result =
            FApi.Connect(context.Get(), reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_RAW, &FHandle, &FProtocol);
    Check(result, "Cannot connect to the card");
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr, state = 0, protocol = 0, nameLength = 0;
    Check(FApi.Status(FHandle, nullptr, &nameLength, &state, &protocol, atr, &atrLength), "Cannot read the card");
    FAtr.assign(atr, atr + atrLength);
}

TPcscCard::~TPcscCard()
{
    if (FInTransaction)
        FApi.EndTransaction(FHandle, SCARD_LEAVE_CARD);
    FApi.Disconnect(FHandle, SCARD_LEAVE_CARD);
}

void TPcscCard::Check(LONG result, const char* what) const
{
    if (result == SCARD_S_SUCCESS)
        return;
    const std::int32_t code = result == SCARD_W_REMOVED_CARD || result == SCARD_E_NO_SMARTCARD
                                  ? ReaderError::NoCard
                                  : ReaderError::TerminalFailed;
    throw TTerminalError(code, std::string(what) + ": " + CardTexts::PcscError(result));
}

TPcscCard::TResponse TPcscCard::Transmit(const TBytes& apdu)
{
    TBytes command = apdu;
    TResponse response;
    TCardBytes buffer(ExtendedChunk + 2 + 16);
    for (int attempt = 0; attempt < 64; ++attempt) {
        const SCARD_IO_REQUEST send{FProtocol, sizeof(SCARD_IO_REQUEST)};
        DWORD length = static_cast<DWORD>(buffer.size());
        ++FApdus;
        Check(FApi.Transmit(FHandle, &send, command.data(), static_cast<DWORD>(command.size()), nullptr, buffer.data(),
                            &length),
              "The card did not answer");
        if (length < 2)
            throw TTerminalError(ReaderError::TerminalFailed, "The card gave no status word");
        response.Data.insert(response.Data.end(), buffer.begin(), buffer.begin() + (length - 2));
        response.Sw = unsigned(buffer[length - 2]) << 8 | buffer[length - 1];
        if ((response.Sw & 0xFF00) == 0x6100) // more to fetch
            command = {apdu[0] == 0xFF ? apdu[0] : static_cast<unsigned char>(apdu[0] & 0x03), 0xC0, 0, 0,
                       static_cast<unsigned char>(response.Sw & 0xFF)};
        else if ((response.Sw & 0xFF00) == 0x6C00 && command.size() == 5 && response.Data.empty())
            command.back() = static_cast<unsigned char>(response.Sw & 0xFF); // ask again for what it has
        else
            return response;
    }
    throw TTerminalError(ReaderError::TerminalFailed, "The card does not stop answering");
}

TPcscCard::TIdentity TPcscCard::Identify()
{
    TIdentity card;
    if (const auto size = CardTexts::SynchronousCardSize(FAtr)) {
        card.Kind = TKind::Storage;
        card.Size = *size;
        return card;
    }
    const TResponse selected = Transmit({0x00, 0xA4, 0x02, 0x04, 0x02, DefaultFile >> 8, DefaultFile & 0xFF, 0x00});
    if (selected.Sw == Ok) {
        const auto size = CardTexts::FileSize(selected.Data);
        if (!size) {
            card.Problem = "The card's vault file gives no size";
            return card;
        }
        card.Kind = TKind::Processor;
        card.Size = std::min(*size, LargestFile);
        card.Extended = CardTexts::AnnouncesExtendedLength(FAtr) && ReaderMaxInput() > ShortWrite + 5;
        return card;
    }
    if (selected.Sw == 0x6A82) {
        card.Kind = TKind::NoFile;
        card.Problem = "The card has no vault file (EF 5452); tresorix-card format makes one";
        return card;
    }
    // Neither a file system nor our class of commands: perhaps a memory card behind a reader that speaks for it.
    if (selected.Sw == 0x6E00 || selected.Sw == 0x6D00 || selected.Sw == 0x6A81 || selected.Sw == 0x6986) {
        if (Transmit({0xFF, 0xB0, 0x00, 0x00, 0x01}).Sw == Ok) {
            card.Kind = TKind::Storage;
            card.Size = ProbeSize();
            return card;
        }
    }
    card.Problem = "The card cannot be used: " + CardTexts::StatusWord(selected.Sw);
    return card;
}

// The size of a storage card whose answer to reset says none: the end of what it lets read.
std::size_t TPcscCard::ProbeSize()
{
    std::size_t readable = 1, beyond = LargestFile + 1; // offset 0 reads; find the first offset that does not
    while (beyond - readable > 1) {
        const std::size_t middle = readable + (beyond - readable) / 2;
        const TBytes read = Header(0xFF, 0xB0, middle - 1);
        TBytes apdu = read;
        apdu.push_back(1);
        (Transmit(apdu).Sw == Ok ? readable : beyond) = middle;
    }
    return readable;
}

std::size_t TPcscCard::ReaderMaxInput()
{
    unsigned char value[4] = {};
    DWORD length = sizeof value;
    if (FApi.GetAttrib(FHandle, MaxInputAttribute, value, &length) != SCARD_S_SUCCESS || length != 4)
        return 0; // not told: short APDUs only
    return std::size_t(value[0]) | std::size_t(value[1]) << 8 | std::size_t(value[2]) << 16 |
           std::size_t(value[3]) << 24;
}

void TPcscCard::Begin()
{
    Check(FApi.BeginTransaction(FHandle), "Cannot reserve the card");
    FInTransaction = true;
}

void TPcscCard::End()
{
    if (FInTransaction)
        FApi.EndTransaction(FHandle, SCARD_LEAVE_CARD);
    FInTransaction = false;
}

void TPcscCard::SelectFile()
{
    const TResponse selected = Transmit({0x00, 0xA4, 0x02, 0x0C, 0x02, DefaultFile >> 8, DefaultFile & 0xFF});
    if (selected.Sw != Ok)
        throw TTerminalError(ReaderError::InvalidCard,
                             "Cannot select the card's vault file: " + CardTexts::StatusWord(selected.Sw));
}

void TPcscCard::Read(const TIdentity& card, std::size_t offset, unsigned char* bytes, std::size_t count,
                     const TProgress& progress)
{
    const bool storage = card.Kind == TKind::Storage;
    if (!storage)
        SelectFile();
    const std::size_t chunk = card.Extended ? ExtendedChunk : ShortRead;
    progress(0);
    for (std::size_t done = 0; done < count;) {
        const std::size_t length = std::min(chunk, count - done);
        TBytes apdu = Header(storage ? 0xFF : 0x00, 0xB0, offset + done);
        AppendLength(apdu, length == 65536 ? 0 : length, card.Extended, true);
        const TResponse response = Transmit(apdu);
        if (response.Sw != Ok || response.Data.size() != length)
            throw TTerminalError(ReaderError::MemoryFailed,
                                 "The card memory could not be read: " + CardTexts::StatusWord(response.Sw));
        std::copy(response.Data.begin(), response.Data.end(), bytes + done);
        done += length;
        progress(int(done * 100 / count));
    }
    if (count == 0)
        progress(100);
}

void TPcscCard::Write(const TIdentity& card, std::size_t offset, const unsigned char* bytes, std::size_t count,
                      const TProgress& progress)
{
    const bool storage = card.Kind == TKind::Storage;
    if (!storage)
        SelectFile();
    const std::size_t chunk = card.Extended ? std::min(ExtendedChunk, ReaderMaxInput() - 7) : ShortWrite;
    progress(0);
    for (std::size_t done = 0; done < count;) {
        const std::size_t length = std::min(chunk, count - done);
        TBytes apdu = Header(storage ? 0xFF : 0x00, 0xD6, offset + done);
        AppendLength(apdu, length, card.Extended, true);
        apdu.insert(apdu.end(), bytes + done, bytes + done + length);
        const TResponse response = Transmit(apdu);
        // A card's access rules hold for the whole file or memory: a refusal comes with the first chunk, before
        // anything has changed.
        if (Refused(response.Sw))
            throw TCardLocked(ReaderError::CardLocked,
                              "The card refuses writing: " + CardTexts::StatusWord(response.Sw));
        if (response.Sw != Ok)
            throw TTerminalError(ReaderError::MemoryFailed,
                                 "The card memory could not be written: " + CardTexts::StatusWord(response.Sw));
        done += length;
        progress(int(done * 100 / count));
    }
    if (count == 0)
        progress(100);
}

void TPcscCard::CreateFile(std::size_t size)
{
    // A transparent working EF (descriptor 01) with the vault's identifier and size, under the master file.
    const TBytes parameters{0x82,
                            0x01,
                            0x01,
                            0x83,
                            0x02,
                            DefaultFile >> 8,
                            DefaultFile & 0xFF,
                            0x80,
                            0x02,
                            static_cast<unsigned char>(size >> 8),
                            static_cast<unsigned char>(size)};
    TBytes apdu{0x00,
                0xE0,
                0x00,
                0x00,
                static_cast<unsigned char>(parameters.size() + 2),
                0x62,
                static_cast<unsigned char>(parameters.size())};
    apdu.insert(apdu.end(), parameters.begin(), parameters.end());
    const TResponse created = Transmit(apdu);
    if (created.Sw != Ok)
        throw TTerminalError(ReaderError::TerminalFailed,
                             "The card does not make the vault file: " + CardTexts::StatusWord(created.Sw));
}
