#pragma once

#include <csignal>

// Holds back, in the calling thread, the signals that end a process by a user's or a session's wish (a terminal's
// Ctrl-C and Ctrl-\, a logout's hang-up, a kill's SIGTERM) while it lasts; one that came meanwhile takes effect when it
// ends. A single-threaded program (the command line tool) gets it then; the window's handler only notes a session's end
// for its event loop to act on (SessionEnd.h). SIGKILL cannot be held, nor a fault's signal.
class TTerminationHeld {
public:
    TTerminationHeld();
    ~TTerminationHeld();
    TTerminationHeld(const TTerminationHeld&) = delete;
    TTerminationHeld& operator=(const TTerminationHeld&) = delete;

    // Whether a signal came meanwhile that will end the process once it is let through: not one that was held back
    // before (the caller's to let through), nor one that is ignored (nohup's hang-up, a background job's Ctrl-C).
    bool EndingCame() const;

private:
    sigset_t FBefore;
};
