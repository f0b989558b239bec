#pragma once

#include "Terminal.h"
#include "VirtualCardStore.h"

// A terminal without hardware: its cards are files of the virtual card store, inserted and removed with the
// tresorix-card tool. A card's identity is its name and the insertion count, so that taking a card out and putting
// one in between two looks still counts as a change.
class TVirtualTerminal : public TTerminal {
public:
    std::string Name() const override { return "Tresorix virtual card terminal"; }
    std::string Kind() const override { return "virtual"; }
    std::string Port() const override { return "virtual"; }
    TCardStatus Look() override;
    TCardInfo Info() override;
    std::unique_ptr<TSession> Exclusive() override;
    void Read(std::size_t offset, unsigned char* bytes, std::size_t count, const TProgress& progress) override;
    void Write(std::size_t offset, const unsigned char* bytes, std::size_t count, const TProgress& progress) override;

private:
    class TStoreSession;
    // The card folder's lock while a session holds it; the library makes one call on a terminal at a time.
    const VirtualCardStore::TLock* FHeld = nullptr;
};
