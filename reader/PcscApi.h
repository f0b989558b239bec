#pragma once

#include <winscard.h>

#include <memory>
#include <string>

// The PC/SC client library (libpcsclite), loaded when it is first needed, so that the reader library loads and
// offers its virtual terminal on a machine without it. Unloaded with the last holder of the object.
class TPcscApi {
public:
    // Nothing when libpcsclite is not installed; Problem() then says so.
    static std::shared_ptr<TPcscApi> Load(std::string& problem);
    ~TPcscApi();
    TPcscApi(const TPcscApi&) = delete;
    TPcscApi& operator=(const TPcscApi&) = delete;

    decltype(&::SCardEstablishContext) EstablishContext = nullptr;
    decltype(&::SCardReleaseContext) ReleaseContext = nullptr;
    decltype(&::SCardListReaders) ListReaders = nullptr;
    decltype(&::SCardGetStatusChange) GetStatusChange = nullptr;
    decltype(&::SCardCancel) Cancel = nullptr;
    decltype(&::SCardConnect) Connect = nullptr;
    decltype(&::SCardReconnect) Reconnect = nullptr;
    decltype(&::SCardDisconnect) Disconnect = nullptr;
    decltype(&::SCardBeginTransaction) BeginTransaction = nullptr;
    decltype(&::SCardEndTransaction) EndTransaction = nullptr;
    decltype(&::SCardTransmit) Transmit = nullptr;
    decltype(&::SCardStatus) Status = nullptr;
    decltype(&::SCardGetAttrib) GetAttrib = nullptr;

private:
    TPcscApi() = default;
    void* FModule = nullptr;
};

// A PC/SC context, released when it goes.
class TPcscContext {
public:
    explicit TPcscContext(std::shared_ptr<TPcscApi> api);
    ~TPcscContext();
    TPcscContext(const TPcscContext&) = delete;
    TPcscContext& operator=(const TPcscContext&) = delete;
    // Establishes the context if there is none; false with the reason when the service cannot be reached.
    bool Open(std::string& problem);
    void Close();
    bool IsOpen() const { return FOpen; }
    SCARDCONTEXT Get() const { return FContext; }
    TPcscApi& Api() const { return *FApi; }

private:
    std::shared_ptr<TPcscApi> FApi;
    SCARDCONTEXT FContext = 0;
    bool FOpen = false;
};
