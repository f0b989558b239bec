#include "Icon.h"

#include "Guard.h"

#include <QHash>

namespace {

struct THandles {
    QHash<HICON, QIcon> Images;
    HICON Next = 1;
};

THandles& Handles()
{
    static THandles handles;
    return handles;
}

} // namespace

TIcon::TIcon(QObject* owner)
    : QObject(owner)
{}

TIcon::~TIcon()
{
    ReleaseHandle();
}

void TIcon::Assign(const TIcon* source)
{
    SetImage(source ? source->FImage : QIcon());
}

void TIcon::SetImage(const QIcon& image)
{
    ReleaseHandle();
    FImage = image;
    if (OnChange)
        OnChange(this);
}

HICON TIcon::Handle()
{
    if (FHandle == 0 && !FImage.isNull()) {
        FHandle = Handles().Next++;
        Handles().Images.insert(FHandle, FImage);
    }
    return FHandle;
}

void TIcon::ReleaseHandle()
{
    if (FHandle != 0)
        Handles().Images.remove(FHandle);
    FHandle = 0;
}

QIcon IconOfHandle(HICON handle)
{
    return Handles().Images.value(handle);
}
