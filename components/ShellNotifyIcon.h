#pragma once

#include "Events.h"
#include "Menus.h"
#include "Messages.h"
#include "ShellApi.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>

class TIcon;
class TNotifyIcon;

// The hidden window that all tray icons of the process share: it receives the shell's mouse callbacks (message 1025)
// and the icons' own deferred update requests (1026), both naming the icon by its identifier in wParam. Requests for
// an icon that is gone are dropped.
class TNotifyWnd {
public:
    TNotifyWnd();
    ~TNotifyWnd();
    TNotifyWnd(const TNotifyWnd&) = delete;
    TNotifyWnd& operator=(const TNotifyWnd&) = delete;

    HWND Handle() const { return FHandle; }
    void Register(TNotifyIcon& icon);
    void Unregister(TNotifyIcon& icon);

private:
    void WndProc(TMessage& message);

    HWND FHandle;
    QHash<std::uintptr_t, TNotifyIcon*> FIcons;
};

// One icon in the notification area, kept in step with its properties: every change posts an update request, and the
// shell is called when the request is handled, so a burst of changes before the first request ends in one add. The
// shell's clicks become OnClick, OnDblClick and OnRightClick; without an OnRightClick handler a right click opens the
// PopupMenu at the cursor.
class TNotifyIcon : public QObject {
    Q_OBJECT

public:
    static constexpr UINT CallbackMessage = WM_USER + 1;
    static constexpr UINT UpdateMessage = WM_USER + 2;

    explicit TNotifyIcon(QObject* owner = nullptr);
    ~TNotifyIcon() override;

    // Takes over another tray icon's images, tip, state, menu and handlers; anything else is refused.
    void Assign(QObject* source);

    QByteArray Tip() const;
    void SetTip(const QByteArray& value);
    TIcon* EnabledIcon() const { return FEnabledIcon; }
    void SetEnabledIcon(const TIcon* value);
    TIcon* DisabledIcon() const { return FDisabledIcon; }
    void SetDisabledIcon(const TIcon* value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool value);
    TPopupMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(TPopupMenu* menu) { FPopupMenu = menu; }

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnRightClick;

    // The identifier under which the shell knows this icon; never used by another icon.
    std::uintptr_t Id() const { return FId; }
    const NOTIFYICONDATAA& IconData() const { return FIconData; }

private:
    friend class TNotifyWnd;
    bool CanShow() const { return FVisible; }
    void PostUpdate();
    void UpdateIcon();
    void RemoveIcon();
    void IconChanged(QObject* sender);
    void DoClick();
    void DoDblClick();
    void DoRightClick();
    void PopupAtCursor();

    std::uintptr_t FId;
    bool FAdded = false;
    NOTIFYICONDATAA FIconData;
    int FUpdateCount = 0;
    bool FSkipUpdates = false;
    TIcon* FEnabledIcon;
    TIcon* FDisabledIcon;
    bool FEnabled = true;
    bool FVisible = true;
    QPointer<TPopupMenu> FPopupMenu;
};

// The shared window while any tray icon lives, for tests.
TNotifyWnd* NotifyWnd();
