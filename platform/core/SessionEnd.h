#pragma once

#include <QObject>

#include <csignal>
#include <functional>
#include <iterator>

class QSocketNotifier;

// The run ends without the main window being closed: the system asks the process to end (SIGTERM at shutdown, SIGHUP
// when its terminal goes, SIGINT or SIGQUIT from the keyboard), or the display goes away, on which Qt's X11 platform
// plugin calls exit(). While one of these lives, the action runs on the GUI thread before the process ends, so that
// nothing of the user's is lost with it. A signal the program was started with ignored stays ignored. A platform
// that ends the process with _exit() instead runs no action. One may live at a time.
//
// exit() destroys the statics made after this one before the action runs: none of them may end the process or take
// what the action needs with it.
//
// A signal is taken from the event loop, a nested one included, and runs the action under the guard. When the action
// throws, its error is shown and the process goes on running; otherwise the signal ends the process as its standard
// action would. The end through exit() cannot be refused: an error of the action is written to standard error.
class TSessionEnd : public QObject {
public:
    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

    explicit TSessionEnd(std::function<void()> action);
    // The signals' standard actions are back, and an exit() runs nothing more.
    ~TSessionEnd() override;
    TSessionEnd(const TSessionEnd&) = delete;
    TSessionEnd& operator=(const TSessionEnd&) = delete;

private:
    void SignalArrived();
    static void ExitCalled();

    std::function<void()> FAction;
    QSocketNotifier* FNotifier = nullptr;
    struct sigaction FBefore[std::size(Signals)]{};
};
