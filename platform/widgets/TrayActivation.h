#pragma once

#include "Messages.h"

#include <QSystemTrayIcon>

#include <functional>
#include <optional>

// Turns the desktop's activations of one tray icon into the mouse messages that the shell reports for it: a click is
// button-up; a double click is button-up, double-click, button-up.
//
// Desktops report a double click in two ways. The X tray reports each press as an activation and the second press of
// a double click once more as a double click; the D-Bus tray (StatusNotifierItem: KDE Plasma, GNOME's AppIndicator
// extension and most others) reports activations only. So two activations within the double-click time make the
// double click, and a double click that the desktop reports right after them belongs to the one already made. A double
// click that the desktop reports on its own (its clock saw the two presses closer together than ours) still counts.
class TTrayActivation {
public:
    using TPost = std::function<void(UINT mouseMessage)>;

    explicit TTrayActivation(TPost post);

    // now: a monotonic clock in milliseconds; doubleClickTime: the desktop's double-click time in milliseconds.
    void Activated(QSystemTrayIcon::ActivationReason reason, qint64 now, int doubleClickTime);

private:
    void Trigger(qint64 now, int doubleClickTime);
    void DoubleClick();
    void Other(UINT mouseMessage);

    TPost FPost;
    // When the last click was reported that a next activation would make a double click of.
    std::optional<qint64> FOpenClick;
    // A double click has just been made of two activations: the desktop's own report of it is not another one.
    bool FDoubleClickMade = false;
};
