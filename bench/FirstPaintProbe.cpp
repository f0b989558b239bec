// Loaded into a program started by the start-up benchmark (LD_PRELOAD): at the end of the first frame that a window
// of the program paints, writes the time (CLOCK_MONOTONIC, nanoseconds) and whether the library named in
// BENCH_PROBE_LIBRARY is loaded to the descriptor BENCH_PROBE_FD, and ends the process at once.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <link.h>
#include <unistd.h>

namespace {

int LibraryLoaded(dl_phdr_info* info, std::size_t, void* name)
{
    const char* path = info->dlpi_name;
    const char* base = path ? std::strrchr(path, '/') : nullptr;
    return base && std::strcmp(base + 1, static_cast<const char*>(name)) == 0;
}

[[noreturn]] void Report()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const char* library = std::getenv("BENCH_PROBE_LIBRARY");
    const bool loaded = !library || !*library || ::dl_iterate_phdr(LibraryLoaded, const_cast<char*>(library)) != 0;
    const char* fd = std::getenv("BENCH_PROBE_FD");
    ::dprintf(fd ? std::atoi(fd) : 1, "%lld %d\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
              loaded ? 1 : 0);
    ::_exit(0);
}

class TFirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!FSeen && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            FSeen = true;
            // The window paints its children in the same frame and flushes it before the next event is handled.
            QTimer::singleShot(0, [] { Report(); });
        }
        return false;
    }

private:
    bool FSeen = false;
};

void Install()
{
    QCoreApplication::instance()->installEventFilter(new TFirstPaint);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
