#include "Application.h"

#include "Dialogs.h"
#include "Exception.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace {
TApplication* Instance = nullptr;

QString MessageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}
} // namespace

TApplication::TApplication()
{
    Instance = this;
    SetExceptionHandler([this](std::exception_ptr error) { HandleException(error); });
}

TApplication::~TApplication()
{
    SetExceptionHandler({});
    if (Instance == this)
        Instance = nullptr;
}

TApplication& Application()
{
    if (!Instance) {
        static TApplication standIn; // for code that runs without the program's own, such as tests
    }
    return *Instance;
}

QString TApplication::Title() const
{
    return QGuiApplication::applicationDisplayName();
}

void TApplication::SetTitle(const QString& title)
{
    QGuiApplication::setApplicationDisplayName(title);
}

void TApplication::SetMainForm(QWidget* form)
{
    if (FMainForm)
        FMainForm->removeEventFilter(this);
    FMainForm = form;
    if (FMainForm)
        FMainForm->installEventFilter(this);
}

void TApplication::Restore()
{
    if (FMainForm && FMainForm->isMinimized()) {
        FMainForm->setWindowState(FMainForm->windowState() & ~Qt::WindowMinimized);
        FMainForm->activateWindow();
    }
}

void TApplication::ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::HandleException(std::exception_ptr error)
{
    MessageDlg(MessageOf(error), mtError, mbOK, 0);
}

bool TApplication::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FMainForm && event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        if (FMainForm->isMinimized() && !(change->oldState() & Qt::WindowMinimized)) {
            // Raised once the window has gone down, not while Qt is still changing its state.
            QTimer::singleShot(0, this, [this] {
                Guarded([this] {
                    if (OnMinimize)
                        OnMinimize(this);
                });
            });
        }
    }
    return QObject::eventFilter(watched, event);
}
