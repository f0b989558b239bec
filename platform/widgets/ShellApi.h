#pragma once

#include "Icon.h"
#include "Messages.h"

#include <QMap>
#include <QPair>

#include <memory>

class QSystemTrayIcon;

// The notification area: icons that the shell shows for a hidden window and whose mouse activity it reports back to
// that window as the record's callback message, with uID in wParam and the mouse message in lParam. A double click
// reports button-up, double-click, button-up. Where the desktop has no system tray the calls are taken all the same
// and nothing is shown.

using DWORD = std::uint32_t;

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 1;
constexpr UINT NIF_ICON = 2;
constexpr UINT NIF_TIP = 4;
constexpr UINT WM_LBUTTONUP = 514;
constexpr UINT WM_LBUTTONDBLCLK = 515;
constexpr UINT WM_RBUTTONUP = 517;
constexpr UINT WM_MBUTTONUP = 520;

struct NOTIFYICONDATAA {
    DWORD cbSize = 0;
    HWND hWnd = 0;
    std::uintptr_t uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = 0;
    char szTip[64] = {};
};

// The shell behind the notification area. The application uses the desktop's; a test puts its own in place.
class TShellService {
public:
    virtual ~TShellService() = default;
    // Adds, modifies or deletes the icon that the record names by hWnd and uID. False when the shell refuses: an add
    // of an icon it shows already, a modify or delete of one it does not show.
    virtual bool NotifyIcon(DWORD message, const NOTIFYICONDATAA& data) = 0;
    // Whether the desktop has a notification area at all (GNOME without an extension, offscreen and bare X servers
    // have none): a window that hides to the tray needs another way back there.
    virtual bool TrayAvailable() = 0;
};

// The service in use. SetShellService returns the one it replaces; none puts the desktop's back.
TShellService& ShellService();
TShellService* SetShellService(TShellService* service);

// The desktop's notification area through Qt's tray icons: the X tray or the D-Bus tray, whichever the desktop has.
class TQtShellService : public TShellService {
public:
    TQtShellService();
    ~TQtShellService() override;
    TQtShellService(const TQtShellService&) = delete;
    TQtShellService& operator=(const TQtShellService&) = delete;

    bool NotifyIcon(DWORD message, const NOTIFYICONDATAA& data) override;
    bool TrayAvailable() override;

    // The tray icon shown for a window and identifier, or none.
    QSystemTrayIcon* TrayIcon(HWND window, std::uintptr_t id) const;
    // Removes every icon; the desktop's own service does so before the application object goes.
    void RemoveAll();

private:
    QMap<QPair<HWND, std::uintptr_t>, std::shared_ptr<QSystemTrayIcon>> FIcons;
};

bool Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data);
bool SystemTrayAvailable();
