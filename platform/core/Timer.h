#pragma once

#include "Events.h"

#include <QTimer>

// A timer that ticks every Interval milliseconds while Enabled and while it has a handler, on the GUI thread.
// Enabling a running timer keeps its rhythm; going from disabled to enabled, a new interval or a new handler start a
// fresh interval. A new timer is enabled with an interval of 1000 ms and no handler, so it does not tick.
class TTimer : public QObject {
    Q_OBJECT

public:
    explicit TTimer(QObject* owner = nullptr);

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    int Interval() const { return FInterval; }
    void SetInterval(int value);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent handler);

    // Whether ticks are counted now, and how long until the next one (-1 when not running).
    bool Running() const { return FTimer.isActive(); }
    int RemainingTime() const { return FTimer.remainingTime(); }

private:
    void UpdateTimer();

    QTimer FTimer;
    bool FEnabled = true;
    int FInterval = 1000;
    TNotifyEvent FOnTimer;
};
