#include "Application.h"
#include "Hardening.h"
#include "SessionEnd.h"
#include "UMain.h"
#include "UProgress.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {

// Without a display Qt would abort deep inside its platform plugin; say plainly what to do instead.
bool HasDisplay()
{
    const auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char* argv[])
{
    HardenProcess();
    FailWritesBeyondTheSizeLimit();
    if (!HasDisplay()) {
        std::fputs("tresorix: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                   "Start it from a desktop session, or on a machine without one under a virtual display:\n"
                   "    xvfb-run -a tresorix\n",
                   stderr);
        return 2;
    }
    QApplication qtApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tresorix"));
    // Desktops find the menu entry and its icon for the window by this name (tresorix.desktop).
    QGuiApplication::setDesktopFileName(QStringLiteral("tresorix"));
    // The window hides to the tray and dialogs open and close meanwhile: only closing the main window ends the run.
    QApplication::setQuitOnLastWindowClosed(false);
    TApplication application;
    application.SetTitle(QStringLiteral("Tresorix"));

    TMainForm mainForm;
    TProgressForm progressForm(&mainForm);
    ProgressForm = &progressForm;
    QObject::connect(&mainForm, &TMainForm::Closed, &qtApplication, &QApplication::quit, Qt::QueuedConnection);
    // Shutdown, logout or a lost display end the run without a close: an unsaved list goes into the lock file first.
    const TSessionEnd sessionEnd([&mainForm] { mainForm.KeepUnsavedListAtSessionEnd(); });
    mainForm.ShowOnStart();
    const int result = QApplication::exec();
    ProgressForm = nullptr;
    return result;
}
