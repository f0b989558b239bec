#pragma once

#include "CardTexts.h"
#include "PcscApi.h"
#include "Terminal.h"

#include <cstddef>
#include <string>

// A card in a PC/SC reader, connected for as long as the object lives: tells storage cards from processor cards and
// reads and writes either in chunks as large as card and reader allow. Failures raise TTerminalError with a readable
// text; a card that refuses writing for want of verification raises TCardLocked before anything was written.
//
// Storage (memory) cards are reached through the reader driver's storage card commands, READ BINARY FF B0 and UPDATE
// BINARY FF D6 at the byte offset P1 P2; their size comes from a synchronous card's answer to reset or, where the
// reader gives none, from reading. Processor cards keep the vault in a transparent elementary file, DefaultFile,
// under the master file: SELECT by file identifier, READ BINARY 00 B0 and UPDATE BINARY 00 D6 with offsets; its size
// comes from the file control parameters that SELECT returns.
class TPcscCard {
public:
    // "TR": the file identifier of the vault on processor cards.
    static constexpr unsigned DefaultFile = 0x5452;
    // Offsets of READ/UPDATE BINARY with P1 P2 reach 15 bits.
    static constexpr std::size_t LargestFile = 32768;

    enum class TKind { Storage, Processor, NoFile, Unknown };
    struct TIdentity {
        TKind Kind = TKind::Unknown;
        std::size_t Size = 0;
        bool Extended = false; // extended-length APDUs, card and reader both willing
        std::string Problem;   // why the card cannot be used (NoFile, Unknown)
        std::string Type() const;
    };
    struct TResponse {
        CardTexts::TBytes Data;
        unsigned Sw = 0;
    };

    TPcscCard(const TPcscContext& context, const std::string& reader);
    ~TPcscCard();
    TPcscCard(const TPcscCard&) = delete;
    TPcscCard& operator=(const TPcscCard&) = delete;

    const CardTexts::TBytes& Atr() const { return FAtr; }
    // Sends one APDU; fetches the rest of a reply (61 xx) and repeats a command with the length the card asks for
    // (6C xx). Raises on a PC/SC failure, not on a status word.
    TResponse Transmit(const CardTexts::TBytes& apdu);
    unsigned long Apdus() const { return FApdus; }

    TIdentity Identify();
    // An exclusive transaction: no other program reaches the card until End (or the object goes).
    void Begin();
    void End();
    void Read(const TIdentity& card, std::size_t offset, unsigned char* bytes, std::size_t count,
              const TProgress& progress);
    void Write(const TIdentity& card, std::size_t offset, const unsigned char* bytes, std::size_t count,
               const TProgress& progress);
    // Creates the vault file of the given size on a processor card that has none.
    void CreateFile(std::size_t size);

private:
    void Check(LONG result, const char* what) const;
    void SelectFile();
    std::size_t ProbeSize();
    std::size_t ReaderMaxInput();

    TPcscApi& FApi;
    SCARDHANDLE FHandle = 0;
    DWORD FProtocol = 0;
    CardTexts::TBytes FAtr;
    bool FInTransaction = false;
    unsigned long FApdus = 0;
};
