#pragma once

#include "Events.h"
#include "Guard.h"

#include <QPointer>
#include <QWidget>

#include <exception>

// The application object: its title, the main window's minimise event, restoring, handling pending messages, and the
// error box that the guard of every handler reports to.
class TApplication : public QObject {
    Q_OBJECT

public:
    // Installs HandleException as the guard's error display.
    TApplication();
    ~TApplication() override;

    QString Title() const;
    void SetTitle(const QString& title);

    // The window whose minimising raises OnMinimize (after the window has been minimised) and which Restore brings
    // back.
    void SetMainForm(QWidget* form);
    QWidget* MainForm() const { return FMainForm; }
    TNotifyEvent OnMinimize;

    // Un-minimises the main window; nothing when it is not minimised.
    void Restore();
    void ProcessMessages();

    // Shows the error in the standard error box: its message, the error icon, OK.
    void HandleException(std::exception_ptr error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> FMainForm;
};

TApplication& Application();

// Connects a Qt signal to a handler that runs under the guard.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection ConnectGuarded(Sender* sender, Signal signal, QObject* context, Handler handler)
{
    return QObject::connect(sender, signal, context, [handler](auto&&...) { Guarded(handler); });
}
