#pragma once

#include "Icon.h"
#include "Messages.h"

#include <QList>

#include <optional>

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

bool Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data);

// Whether the desktop has a notification area at all (GNOME without an extension, offscreen and bare X servers have
// none): a window that hides to the tray needs another way back there.
bool SystemTrayAvailable();
// Makes SystemTrayAvailable answer as given instead of asking the desktop; none asks the desktop again.
void OverrideSystemTrayAvailable(std::optional<bool> available);

// What the shell was asked, in order, for tests to look at.
struct TShellNotifyCall {
    DWORD Message;
    NOTIFYICONDATAA Data;
};
const QList<TShellNotifyCall>& ShellNotifyCalls();
void ClearShellNotifyCalls();

// The tray icon the shell shows for a window and identifier, or none.
QSystemTrayIcon* ShellTrayIcon(HWND window, std::uintptr_t id);
