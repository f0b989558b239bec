#include "ShellApi.h"

#include "Cp1252.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMap>
#include <QStyleHints>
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

// Turns the desktop's activations of one icon into the shell's callbacks for the mouse over it. Qt reports the second
// press of a double click as a trigger of its own before the double click; the shell reports button-up, double-click,
// button-up, so a trigger that comes within the double-click time of the last one is left to the double click.
class TActivationReport {
public:
    explicit TActivationReport(const NOTIFYICONDATAA& record)
        : FRecord(record)
    {}

    void operator()(QSystemTrayIcon::ActivationReason reason)
    {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            if (FLastTrigger.isValid() &&
                FLastTrigger.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval()) {
                FLastTrigger.invalidate();
                return;
            }
            FLastTrigger.start();
            Post(WM_LBUTTONUP);
            break;
        case QSystemTrayIcon::DoubleClick:
            FLastTrigger.invalidate();
            Post(WM_LBUTTONDBLCLK);
            Post(WM_LBUTTONUP);
            break;
        case QSystemTrayIcon::Context: Post(WM_RBUTTONUP); break;
        case QSystemTrayIcon::MiddleClick: Post(WM_MBUTTONUP); break;
        case QSystemTrayIcon::Unknown: break;
        }
    }

private:
    void Post(UINT mouse)
    {
        if (FRecord.uFlags & NIF_MESSAGE)
            PostMessageA(FRecord.hWnd, FRecord.uCallbackMessage, FRecord.uID, mouse);
    }

    NOTIFYICONDATAA FRecord;
    QElapsedTimer FLastTrigger;
};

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
        QObject::connect(icon.get(), &QSystemTrayIcon::activated,
                         [report = std::make_shared<TActivationReport>(*data)](
                             QSystemTrayIcon::ActivationReason reason) { (*report)(reason); });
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

namespace {
std::optional<bool> TrayOverride;
}

bool SystemTrayAvailable()
{
    return TrayOverride.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void OverrideSystemTrayAvailable(std::optional<bool> available)
{
    TrayOverride = available;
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
