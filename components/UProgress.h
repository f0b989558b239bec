#pragma once

#include "DialogTypes.h"

#include <QDialog>

class TProgressBar;
class TTimer;

// A small borderless window with one progress bar, shown modally over the main window while the card terminal
// transfers data, and closed by its own timer half a second after the caller started it at 100 percent.
class TProgressForm : public QDialog {
    Q_OBJECT

public:
    explicit TProgressForm(QWidget* mainForm = nullptr);

    TProgressBar* ProgressBar;
    TTimer* CloseTimer;

    // Shows the window centred over the main window and returns when it closes; events keep being handled meanwhile.
    TModalResult ShowModal();
    // Ends a modal showing with mrCancel, or hides the window.
    void Close();

    void CloseTimerTimer(QObject* sender);

protected:
    // The window has nothing to cancel: Esc does not close it, the transfer does.
    void keyPressEvent(QKeyEvent* event) override;
};

// The program's one progress window, made at start-up.
extern TProgressForm* ProgressForm;
