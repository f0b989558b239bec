// Start-up: from starting the process to the end of the main window's first frame, with the reader library loaded,
// against a bare Qt Widgets program with one window, built with the same flags and started the same way: on the
// offscreen platform, in an empty folder, with the probe that reports the first frame preloaded into both.
#include "RatioReport.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double Now()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The environment of this process with the probe's settings.
std::vector<std::string> Environment(int probeFd)
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        const std::string text = *variable;
        const std::string name = text.substr(0, text.find('='));
        if (name != "QT_QPA_PLATFORM" && name != "LD_PRELOAD" && name.rfind("BENCH_PROBE_", 0) != 0)
            variables.push_back(text);
    }
    variables.push_back("QT_QPA_PLATFORM=offscreen");
    variables.push_back(std::string("LD_PRELOAD=") + FIRST_PAINT_PROBE);
    variables.push_back("BENCH_PROBE_FD=" + std::to_string(probeFd));
    variables.push_back("BENCH_PROBE_LIBRARY=SCARD32.DLL");
    return variables;
}

struct TFirstFrame {
    double Seconds = -1; // from the start to the first frame; below 0 when the program never painted
    bool LibraryLoaded = false;
};

TFirstFrame StartOnce(const char* program, const QString& folder)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return {};
    const int probeFd = ::fcntl(pipe[1], F_DUPFD, 10); // without close-on-exec: the program inherits it
    ::close(pipe[1]);

    std::vector<std::string> environment = Environment(probeFd);
    std::vector<char*> variables;
    for (std::string& variable : environment)
        variables.push_back(variable.data());
    variables.push_back(nullptr);
    char* arguments[] = {const_cast<char*>(program), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray path = folder.toLocal8Bit();
    posix_spawn_file_actions_addchdir_np(&actions, path.constData());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    pid_t child = 0;
    const double start = Now();
    const int spawned = ::posix_spawn(&child, program, &actions, nullptr, arguments, variables.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(probeFd);

    TFirstFrame frame;
    if (spawned == 0) {
        char line[64] = {};
        ssize_t got = 0;
        do {
            got = ::read(pipe[0], line, sizeof line - 1);
        } while (got < 0 && errno == EINTR);
        long long nanoseconds = 0;
        int loaded = 0;
        if (got > 0 && std::sscanf(line, "%lld %d", &nanoseconds, &loaded) == 2) {
            frame.Seconds = static_cast<double>(nanoseconds) * 1e-9 - start;
            frame.LibraryLoaded = loaded != 0;
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(pipe[0]);
    return frame;
}

void StartUp(benchmark::State& state, const char* program, bool needsLibrary)
{
    QTemporaryDir folder;
    for (auto _ : state) {
        const TFirstFrame frame = StartOnce(program, folder.path());
        if (frame.Seconds < 0) {
            state.SkipWithError("the program painted no window");
            break;
        }
        if (needsLibrary && !frame.LibraryLoaded) {
            state.SkipWithError("the reader library was not loaded");
            break;
        }
        state.SetIterationTime(frame.Seconds);
    }
}

} // namespace

BENCHMARK_CAPTURE(StartUp, Tresorix, TRESORIX_PROGRAM, true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StartUp, BareWindow, BARE_WINDOW_PROGRAM, false)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RatioReport::Run(argc, argv,
                            {
                                {"start-up to the first frame vs bare Qt window", "StartUp/Tresorix/manual_time",
                                 "StartUp/BareWindow/manual_time", 1.3, true},
                            });
}
