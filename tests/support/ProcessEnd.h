#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A write cut short by the end of its process, for real: a child process writes with a file size limit and the
// limit's signal in force, which ends it in the middle of the write.
namespace ProcessEnd {

// Whether the folder's file system makes files without a name, which is what lets such a write leave nothing behind.
inline bool UnnamedFilesIn(const QString& folder)
{
    if (::access("/proc/self/fd", X_OK) != 0)
        return false;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Runs the write in a child process that the file size limit's signal ends once it has written the given number of
// bytes; returns the signal that ended it, or 0 when it ended otherwise. The child leaves no core dump.
inline int SignalEndingWrite(rlim_t bytes, const std::function<void()>& write)
{
    const pid_t child = ::fork();
    if (child < 0)
        return 0;
    if (child == 0) {
        const struct rlimit noCore {};
        ::setrlimit(RLIMIT_CORE, &noCore);
        std::signal(SIGXFSZ, SIG_DFL);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            write();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status))
        return 0;
    return WTERMSIG(status);
}

} // namespace ProcessEnd
