#include "ShellApi.h"

#include "Cp1252.h"

#include <QCoreApplication>
#include <QMap>
#include <QSystemTrayIcon>

#include <cstring>
#include <memory>

namespace {

struct TShell {
    QList<TShellNotifyCall> Calls;
    QMap<QPair<HWND, std::uintptr_t>, std::shared_ptr<QSystemTrayIcon>> Icons;
};

TShell& Shell()
{
    static TShell shell;
    static const bool cleanUp = [] {
        // Tray icons cannot outlive the application object.
        qAddPostRoutine([] { Shell().Icons.clear(); });
        return true;
    }();
    Q_UNUSED(cleanUp);
    return shell;
}

QString TipOf(const NOTIFYICONDATAA& data)
{
    return Cp1252::Decode(QByteArrayView(data.szTip, static_cast<qsizetype>(strnlen(data.szTip, sizeof data.szTip))));
}

void Show(QSystemTrayIcon& icon, const NOTIFYICONDATAA& data)
{
    if (data.uFlags & NIF_ICON)
        icon.setIcon(IconOfHandle(data.hIcon));
    if (data.uFlags & NIF_TIP)
        icon.setToolTip(TipOf(data));
}

// The shell's callbacks for the mouse over the icon.
void Report(const NOTIFYICONDATAA& data, QSystemTrayIcon::ActivationReason reason)
{
    if (!(data.uFlags & NIF_MESSAGE))
        return;
    const auto post = [&](UINT mouse) { PostMessageA(data.hWnd, data.uCallbackMessage, data.uID, mouse); };
    switch (reason) {
    case QSystemTrayIcon::Trigger: post(WM_LBUTTONUP); break;
    case QSystemTrayIcon::DoubleClick: // the first button-up came as a trigger
        post(WM_LBUTTONDBLCLK);
        post(WM_LBUTTONUP);
        break;
    case QSystemTrayIcon::Context: post(WM_RBUTTONUP); break;
    case QSystemTrayIcon::MiddleClick: post(WM_MBUTTONUP); break;
    case QSystemTrayIcon::Unknown: break;
    }
}

} // namespace

bool Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data)
{
    if (data == nullptr)
        return false;
    TShell& shell = Shell();
    shell.Calls.append({message, *data});
    const auto key = qMakePair(data->hWnd, data->uID);
    switch (message) {
    case NIM_ADD: {
        if (shell.Icons.contains(key))
            return false;
        auto icon = std::make_shared<QSystemTrayIcon>();
        const NOTIFYICONDATAA record = *data;
        QObject::connect(icon.get(), &QSystemTrayIcon::activated,
                         [record](QSystemTrayIcon::ActivationReason reason) { Report(record, reason); });
        Show(*icon, *data);
        icon->show();
        shell.Icons.insert(key, icon);
        return true;
    }
    case NIM_MODIFY: {
        const auto icon = shell.Icons.value(key);
        if (!icon)
            return false;
        Show(*icon, *data);
        return true;
    }
    case NIM_DELETE: return shell.Icons.remove(key) > 0;
    default: return false;
    }
}

const QList<TShellNotifyCall>& ShellNotifyCalls()
{
    return Shell().Calls;
}

void ClearShellNotifyCalls()
{
    Shell().Calls.clear();
}

QSystemTrayIcon* ShellTrayIcon(HWND window, std::uintptr_t id)
{
    return Shell().Icons.value(qMakePair(window, id)).get();
}
