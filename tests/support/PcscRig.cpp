#include <winscard.h>

bool PcscDaemonAnswers()
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    DWORD size = 0;
    const bool readers = SCardListReaders(context, nullptr, nullptr, &size) == SCARD_S_SUCCESS;
    SCardReleaseContext(context);
    return readers;
}

bool PcscReaderHoldsCard(const char* reader)
{
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return false;
    SCARD_READERSTATE state{};
    state.szReader = reader;
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const bool present = SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS &&
                         (state.dwEventState & SCARD_STATE_PRESENT) != 0;
    SCardReleaseContext(context);
    return present;
}
