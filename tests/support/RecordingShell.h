#pragma once

#include "ShellApi.h"

#include <QList>

#include <optional>

// Stands in for the desktop's shell in tests: records every call in order, says whether there is a notification area
// as told, and passes the calls on to Qt's tray icons, so that a test can reach the icon the shell shows. Installed
// for as long as it lives.
class TRecordingShell : public TQtShellService {
public:
    struct TCall {
        DWORD Message;
        NOTIFYICONDATAA Data;
    };

    TRecordingShell() { FPrevious = SetShellService(this); }
    ~TRecordingShell() override { SetShellService(FPrevious); }

    QList<TCall> Calls;
    // None: ask the desktop.
    std::optional<bool> Available;
    // Refuses every call, as a shell that has gone away would, and shows nothing.
    bool Refuse = false;

    bool NotifyIcon(DWORD message, const NOTIFYICONDATAA& data) override
    {
        Calls.append({message, data});
        return !Refuse && TQtShellService::NotifyIcon(message, data);
    }
    bool TrayAvailable() override { return Available.value_or(TQtShellService::TrayAvailable()); }

    QList<DWORD> Messages() const
    {
        QList<DWORD> messages;
        for (const TCall& call : Calls)
            messages.append(call.Message);
        return messages;
    }

private:
    TShellService* FPrevious;
};
