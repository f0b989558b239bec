#include "TrayActivation.h"

#include "ShellApi.h"

#include <utility>

TTrayActivation::TTrayActivation(TPost post)
    : FPost(std::move(post))
{}

void TTrayActivation::Activated(QSystemTrayIcon::ActivationReason reason, qint64 now, int doubleClickTime)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger: Trigger(now, doubleClickTime); break;
    case QSystemTrayIcon::DoubleClick: DoubleClick(); break;
    case QSystemTrayIcon::Context: Other(WM_RBUTTONUP); break;
    case QSystemTrayIcon::MiddleClick: Other(WM_MBUTTONUP); break;
    case QSystemTrayIcon::Unknown: break;
    }
}

void TTrayActivation::Trigger(qint64 now, int doubleClickTime)
{
    if (FOpenClick && now - *FOpenClick < doubleClickTime) {
        FOpenClick.reset();
        FDoubleClickMade = true;
        FPost(WM_LBUTTONDBLCLK);
        FPost(WM_LBUTTONUP);
        return;
    }
    FOpenClick = now;
    FDoubleClickMade = false;
    FPost(WM_LBUTTONUP);
}

void TTrayActivation::DoubleClick()
{
    if (std::exchange(FDoubleClickMade, false))
        return;
    FOpenClick.reset();
    FPost(WM_LBUTTONDBLCLK);
    FPost(WM_LBUTTONUP);
}

// Another button between two clicks keeps them from making a double click.
void TTrayActivation::Other(UINT mouseMessage)
{
    FOpenClick.reset();
    FDoubleClickMade = false;
    FPost(mouseMessage);
}
