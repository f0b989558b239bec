#include "ShellNotifyIcon.h"

#include "Application.h"
#include "Icon.h"
#include "Menus.h"
#include "SysUtils.h"

#include <QCursor>

#include <algorithm>
#include <cstring>

namespace {

TNotifyWnd* SharedWnd = nullptr;
int NotifyWndRefCount = 0;
std::uintptr_t NextId = 1;

constexpr DWORD FirstVersionSize = 88;

void AcquireNotifyWnd()
{
    if (NotifyWndRefCount == 0)
        SharedWnd = new TNotifyWnd;
    ++NotifyWndRefCount;
}

void ReleaseNotifyWnd()
{
    if (--NotifyWndRefCount == 0) {
        delete SharedWnd;
        SharedWnd = nullptr;
    }
}

} // namespace

TNotifyWnd* NotifyWnd()
{
    return SharedWnd;
}

TNotifyWnd::TNotifyWnd()
    : FHandle(AllocateHWnd([this](TMessage& message) { WndProc(message); }))
{}

TNotifyWnd::~TNotifyWnd()
{
    DeallocateHWnd(FHandle);
}

void TNotifyWnd::Register(TNotifyIcon& icon)
{
    FIcons.insert(icon.Id(), &icon);
}

void TNotifyWnd::Unregister(TNotifyIcon& icon)
{
    FIcons.remove(icon.Id());
}

void TNotifyWnd::WndProc(TMessage& message)
{
    if (message.Msg != TNotifyIcon::CallbackMessage && message.Msg != TNotifyIcon::UpdateMessage) {
        message.Result = DefWindowProcA(FHandle, message.Msg, message.WParam, message.LParam);
        return;
    }
    TNotifyIcon* icon = FIcons.value(message.WParam);
    if (!icon)
        return; // the icon has gone since the message was posted
    if (message.Msg == TNotifyIcon::UpdateMessage) {
        icon->UpdateIcon();
        return;
    }
    switch (message.LParam) {
    case WM_LBUTTONUP: icon->DoClick(); break;
    case WM_LBUTTONDBLCLK: icon->DoDblClick(); break;
    case WM_RBUTTONUP: icon->DoRightClick(); break;
    default: break;
    }
}

TNotifyIcon::TNotifyIcon(QObject* owner)
    : QObject(owner)
    , FId(NextId++)
    , FEnabledIcon(new TIcon(this))
    , FDisabledIcon(new TIcon(this))
{
    FEnabledIcon->OnChange = [this](QObject* sender) { IconChanged(sender); };
    FDisabledIcon->OnChange = [this](QObject* sender) { IconChanged(sender); };
    AcquireNotifyWnd();
    SharedWnd->Register(*this);
    PostUpdate();
}

TNotifyIcon::~TNotifyIcon()
{
    RemoveIcon();
    SharedWnd->Unregister(*this);
    ReleaseNotifyWnd();
    FEnabledIcon->OnChange = nullptr;
    FDisabledIcon->OnChange = nullptr;
}

void TNotifyIcon::PostUpdate()
{
    if (!CanShow())
        return;
    ++FUpdateCount;
    PostMessageA(SharedWnd->Handle(), UpdateMessage, FId, 0);
}

void TNotifyIcon::UpdateIcon()
{
    if (!CanShow())
        return;
    --FUpdateCount;
    if (FSkipUpdates) {
        FSkipUpdates = FUpdateCount > 0;
        return;
    }
    FIconData.cbSize = FirstVersionSize;
    FIconData.hWnd = SharedWnd->Handle();
    FIconData.uID = FId;
    FIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    FIconData.uCallbackMessage = CallbackMessage;
    if (!FAdded) {
        Shell_NotifyIconA(NIM_ADD, &FIconData);
        FSkipUpdates = FUpdateCount > 0;
    } else {
        Shell_NotifyIconA(NIM_MODIFY, &FIconData);
    }
    FAdded = true;
}

void TNotifyIcon::RemoveIcon()
{
    if (!FAdded)
        return;
    Shell_NotifyIconA(NIM_DELETE, &FIconData);
    FAdded = false;
    FUpdateCount = 0;
}

void TNotifyIcon::IconChanged(QObject* sender)
{
    if ((FEnabled && sender == FEnabledIcon) || (!FEnabled && sender == FDisabledIcon)) {
        FIconData.hIcon = static_cast<TIcon*>(sender)->Handle();
        PostUpdate();
    }
}

void TNotifyIcon::SetEnabledIcon(const TIcon* value)
{
    FEnabledIcon->Assign(value);
}

void TNotifyIcon::SetDisabledIcon(const TIcon* value)
{
    FDisabledIcon->Assign(value);
}

void TNotifyIcon::SetEnabled(bool value)
{
    if (value == FEnabled)
        return;
    FEnabled = value;
    IconChanged(value ? FEnabledIcon : FDisabledIcon);
}

void TNotifyIcon::SetVisible(bool value)
{
    if (value == FVisible)
        return;
    if (!value) {
        RemoveIcon();
        FVisible = false;
        return;
    }
    FVisible = true;
    PostUpdate();
}

QByteArray TNotifyIcon::Tip() const
{
    return QByteArray(FIconData.szTip, static_cast<qsizetype>(strnlen(FIconData.szTip, sizeof FIconData.szTip)));
}

void TNotifyIcon::SetTip(const QByteArray& value)
{
    std::memset(FIconData.szTip, 0, sizeof FIconData.szTip);
    const auto length = std::min<std::size_t>(static_cast<std::size_t>(value.size()), sizeof FIconData.szTip - 1);
    std::memcpy(FIconData.szTip, value.constData(), length);
    PostUpdate();
}

void TNotifyIcon::DoClick()
{
    if (OnClick)
        OnClick(this);
}

void TNotifyIcon::DoDblClick()
{
    if (OnDblClick)
        OnDblClick(this);
}

void TNotifyIcon::DoRightClick()
{
    if (OnRightClick) {
        OnRightClick(this);
        return;
    }
    PopupAtCursor();
}

void TNotifyIcon::PopupAtCursor()
{
    if (!FPopupMenu || !FPopupMenu->AutoPopup())
        return;
    const QPoint cursor = QCursor::pos();
    Application().ProcessMessages();
    if (FPopupMenu)
        FPopupMenu->Popup(cursor.x(), cursor.y());
}

void TNotifyIcon::Assign(QObject* source)
{
    auto* other = qobject_cast<TNotifyIcon*>(source);
    if (!other) {
        const QString from = source ? QString::fromLatin1(source->metaObject()->className()) : QStringLiteral("nil");
        throw EConvertError(QStringLiteral("%1 kann nicht zu TNotifyIcon zugewiesen werden").arg(from));
    }
    SetEnabledIcon(other->EnabledIcon());
    SetDisabledIcon(other->DisabledIcon());
    SetTip(other->Tip());
    SetEnabled(other->Enabled());
    SetVisible(other->Visible());
    SetPopupMenu(other->PopupMenu());
    OnClick = other->OnClick;
    OnDblClick = other->OnDblClick;
    OnRightClick = other->OnRightClick;
}
