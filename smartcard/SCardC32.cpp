#include "SCardC32.h"

#include "Exception.h"

TSmartCard::TSmartCard(QObject* owner)
    : QObject(owner)
{}

void TSmartCard::SetActive(bool value)
{
    if (value)
        throw Exception(QStringLiteral("SCARD32.DLL not found"));
    FActive = false;
}

TStringList TSmartCard::CardInfo()
{
    return {};
}
