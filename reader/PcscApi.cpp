#include "PcscApi.h"

#include "CardTexts.h"

#include <dlfcn.h>

std::shared_ptr<TPcscApi> TPcscApi::Load(std::string& problem)
{
    void* module = ::dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        problem = "PC/SC is not installed (libpcsclite.so.1 not found)";
        return nullptr;
    }
    std::shared_ptr<TPcscApi> api(new TPcscApi);
    api->FModule = module;
    bool complete = true;
    const auto find = [&](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(module, name));
        complete = complete && function != nullptr;
    };
    find(api->EstablishContext, "SCardEstablishContext");
    find(api->ReleaseContext, "SCardReleaseContext");
    find(api->ListReaders, "SCardListReaders");
    find(api->GetStatusChange, "SCardGetStatusChange");
    find(api->Cancel, "SCardCancel");
    find(api->Connect, "SCardConnect");
    find(api->Reconnect, "SCardReconnect");
    find(api->Disconnect, "SCardDisconnect");
    find(api->BeginTransaction, "SCardBeginTransaction");
    find(api->EndTransaction, "SCardEndTransaction");
    find(api->Transmit, "SCardTransmit");
    find(api->Status, "SCardStatus");
    find(api->GetAttrib, "SCardGetAttrib");
    if (!complete) {
        problem = "PC/SC library libpcsclite.so.1 lacks functions it should have";
        return nullptr;
    }
    return api;
}

TPcscApi::~TPcscApi()
{
    if (FModule)
        ::dlclose(FModule);
}

TPcscContext::TPcscContext(std::shared_ptr<TPcscApi> api)
    : FApi(std::move(api))
{}

TPcscContext::~TPcscContext()
{
    Close();
}

bool TPcscContext::Open(std::string& problem)
{
    if (FOpen)
        return true;
    const LONG result = FApi->EstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &FContext);
    FOpen = result == SCARD_S_SUCCESS;
    if (!FOpen)
        problem = "PC/SC: " + CardTexts::PcscError(result);
    return FOpen;
}

void TPcscContext::Close()
{
    if (FOpen)
        FApi->ReleaseContext(FContext);
    FOpen = false;
}
