#include "PcscTerminal.h"

TPcscTerminal::TPcscTerminal(std::shared_ptr<TPcscApi> api, std::string reader)
    : FApi(api)
    , FReader(std::move(reader))
    , FLookContext(api)
    , FCommandContext(api)
{}

TPcscTerminal::~TPcscTerminal()
{
    FCard.reset();
}

TCardStatus TPcscTerminal::Look()
{
    const std::lock_guard<std::mutex> lock(FLookLock);
    std::string problem;
    if (!FLookContext.Open(problem))
        return FStatus = {};
    SCARD_READERSTATE state{};
    state.szReader = FReader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG result = FApi->GetStatusChange(FLookContext.Get(), 0, &state, 1);
    if (result != SCARD_S_SUCCESS) {
        // The service or the reader went: look again with a new context, and tell the card apart again, since what
        // was found out about it may have failed with the service.
        FLookContext.Close();
        FKnown = {};
        return FStatus = {};
    }
    if (!(state.dwEventState & SCARD_STATE_PRESENT))
        return FStatus = {};
    const CardTexts::TBytes atr(state.rgbAtr, state.rgbAtr + std::min<DWORD>(state.cbAtr, sizeof state.rgbAtr));
    // The upper half of the event state counts the card events of the reader: a card taken out and put back between
    // two looks comes back with another count.
    const std::string identity = std::to_string(state.dwEventState >> 16) + ":" + CardTexts::Hex(atr);
    if (state.dwEventState & SCARD_STATE_MUTE)
        return FStatus = {TCardState::Invalid, identity};
    if (identity != FKnown.Identity) {
        FKnown = {identity, {}};
        try {
            TPcscCard card(FLookContext, FReader);
            FKnown.Card = card.Identify();
        } catch (const TTerminalError& error) {
            FKnown.Card.Problem = error.what();
        }
    }
    const bool usable =
        FKnown.Card.Kind == TPcscCard::TKind::Storage || FKnown.Card.Kind == TPcscCard::TKind::Processor;
    return FStatus = {usable ? TCardState::Valid : TCardState::Invalid, identity};
}

TPcscTerminal::TKnown TPcscTerminal::Known()
{
    const TCardStatus status = Look();
    if (status.State == TCardState::None)
        throw TTerminalError(ReaderError::NoCard, "No SmartCard in the terminal");
    const std::lock_guard<std::mutex> lock(FLookLock);
    if (status.State == TCardState::Invalid)
        throw TTerminalError(ReaderError::InvalidCard, FKnown.Card.Problem.empty()
                                                           ? "The SmartCard in the terminal cannot be used"
                                                           : FKnown.Card.Problem);
    return FKnown;
}

TCardInfo TPcscTerminal::Info()
{
    const TKnown known = Known();
    return {known.Card.Size, FReader, known.Card.Type(), "Apdus=" + std::to_string(FLastApdus) + "\r\n"};
}

// The connection for commands, made anew when the card changed or the old one failed.
TPcscCard& TPcscTerminal::Connected()
{
    const TKnown known = Known();
    if (FCard && FCardIdentity == known.Identity)
        return *FCard;
    FCard.reset();
    std::string problem;
    if (!FCommandContext.Open(problem))
        throw TTerminalError(ReaderError::TerminalFailed, problem);
    FCard = std::make_unique<TPcscCard>(FCommandContext, FReader);
    FCardIdentity = known.Identity;
    return *FCard;
}

// A connection that failed is not used again, nor its context: a restarted service knows no context of the one
// before, and every call on such a context would fail.
void TPcscTerminal::Disconnect()
{
    FCard.reset();
    FCommandContext.Close();
}

// One PC/SC transaction around a transfer; a connection that fails within it is not used again.
class TPcscTerminal::TTransaction : public TSession {
public:
    explicit TTransaction(TPcscTerminal& terminal)
        : FTerminal(terminal)
    {
        try {
            FTerminal.Connected().Begin();
        } catch (const TTerminalError&) {
            FTerminal.Disconnect(); // the card was reset or changed, or the service restarted: one more try anew
            FTerminal.Connected().Begin();
        }
        FApdus = FTerminal.FCard->Apdus();
    }
    ~TTransaction() override
    {
        if (FTerminal.FCard) {
            FTerminal.FLastApdus = FTerminal.FCard->Apdus() - FApdus;
            FTerminal.FCard->End();
        }
    }
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;

private:
    TPcscTerminal& FTerminal;
    unsigned long FApdus = 0;
};

std::unique_ptr<TSession> TPcscTerminal::Exclusive()
{
    return std::make_unique<TTransaction>(*this);
}

void TPcscTerminal::Read(std::size_t offset, unsigned char* bytes, std::size_t count, const TProgress& progress)
{
    const TKnown known = Known();
    try {
        Connected().Read(known.Card, offset, bytes, count, progress);
    } catch (const TTerminalError&) {
        Disconnect();
        throw;
    }
}

void TPcscTerminal::Write(std::size_t offset, const unsigned char* bytes, std::size_t count, const TProgress& progress)
{
    const TKnown known = Known();
    try {
        Connected().Write(known.Card, offset, bytes, count, progress);
    } catch (const TCardLocked&) {
        throw;
    } catch (const TTerminalError&) {
        Disconnect();
        throw;
    }
}
