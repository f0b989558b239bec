#include "ShellApi.h"

#include "Cp1252.h"
#include "Guard.h"
#include "TrayActivation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStyleHints>
#include <QSystemTrayIcon>

#include <cstring>

namespace {

// Never destroyed. Its tray icons go before the application object does; after that it holds nothing. Destroyed by
// exit(), which Qt's X11 plugin calls when the display goes, it would tear its icons down on the dead display and
// crash the process, before the handler that keeps the unsaved list (registered earlier, so run later) could run.
TQtShellService& DesktopShell()
{
    static TQtShellService& shell = *new TQtShellService;
    static const bool cleanUp = [] {
        // Tray icons cannot outlive the application object.
        qAddPostRoutine([] { DesktopShell().RemoveAll(); });
        return true;
    }();
    Q_UNUSED(cleanUp);
    return shell;
}

TShellService*& Current()
{
    static TShellService* current = nullptr;
    return current;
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

qint64 Now()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// Reports the activations of one icon to the window that the record names, as the shell's callback messages.
void ReportActivations(QSystemTrayIcon& icon, const NOTIFYICONDATAA& record)
{
    auto activation = std::make_shared<TTrayActivation>([record](UINT mouseMessage) {
        if (record.uFlags & NIF_MESSAGE)
            PostMessageA(record.hWnd, record.uCallbackMessage, record.uID, mouseMessage);
    });
    QObject::connect(&icon, &QSystemTrayIcon::activated, [activation](QSystemTrayIcon::ActivationReason reason) {
        Guarded(
            [&] { activation->Activated(reason, Now(), QGuiApplication::styleHints()->mouseDoubleClickInterval()); });
    });
}

} // namespace

TShellService& ShellService()
{
    if (TShellService* current = Current())
        return *current;
    return DesktopShell();
}

TShellService* SetShellService(TShellService* service)
{
    TShellService* previous = &ShellService();
    Current() = service;
    return previous;
}

TQtShellService::TQtShellService() = default;

TQtShellService::~TQtShellService() = default;

bool TQtShellService::NotifyIcon(DWORD message, const NOTIFYICONDATAA& data)
{
    const auto key = qMakePair(data.hWnd, data.uID);
    switch (message) {
    case NIM_ADD: {
        if (FIcons.contains(key))
            return false;
        auto icon = std::make_shared<QSystemTrayIcon>();
        ReportActivations(*icon, data);
        Show(*icon, data);
        icon->show();
        FIcons.insert(key, icon);
        return true;
    }
    case NIM_MODIFY: {
        const auto icon = FIcons.value(key);
        if (!icon)
            return false;
        Show(*icon, data);
        return true;
    }
    case NIM_DELETE: return FIcons.remove(key) > 0;
    default: return false;
    }
}

bool TQtShellService::TrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QSystemTrayIcon* TQtShellService::TrayIcon(HWND window, std::uintptr_t id) const
{
    return FIcons.value(qMakePair(window, id)).get();
}

void TQtShellService::RemoveAll()
{
    FIcons.clear();
}

bool Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data)
{
    return data != nullptr && ShellService().NotifyIcon(message, *data);
}

bool SystemTrayAvailable()
{
    return ShellService().TrayAvailable();
}
