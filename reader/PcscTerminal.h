#pragma once

#include "PcscCard.h"
#include "Terminal.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// One PC/SC reader as a terminal of the library, named by its PC/SC reader name. Looks go through a context of their
// own, so that the library's thread sees cards come and go while a transfer runs on the command context. A card is
// told apart (storage or processor, its size) once, when it arrives; its identity is the reader's event count and
// the card's answer to reset.
class TPcscTerminal : public TTerminal {
public:
    TPcscTerminal(std::shared_ptr<TPcscApi> api, std::string reader);
    ~TPcscTerminal() override;

    std::string Name() const override { return FReader; }
    std::string Kind() const override { return "PC/SC"; }
    std::string Port() const override { return "PC/SC"; }
    TCardStatus Look() override;
    TCardInfo Info() override;
    std::unique_ptr<TSession> Exclusive() override;
    void Read(std::size_t offset, unsigned char* bytes, std::size_t count, const TProgress& progress) override;
    void Write(std::size_t offset, const unsigned char* bytes, std::size_t count, const TProgress& progress) override;

private:
    class TTransaction;
    struct TKnown {
        std::string Identity;
        TPcscCard::TIdentity Card;
    };
    TKnown Known();
    TPcscCard& Connected();
    void Disconnect();

    std::shared_ptr<TPcscApi> FApi;
    std::string FReader;

    std::mutex FLookLock; // the look context and what the last look found
    TPcscContext FLookContext;
    TCardStatus FStatus;
    TKnown FKnown;

    // The command context and its connection, used by one command at a time (the library sees to it).
    TPcscContext FCommandContext;
    std::unique_ptr<TPcscCard> FCard;
    std::string FCardIdentity;    // the identity FCard was connected under
    unsigned long FLastApdus = 0; // sent by the last transfer
};
