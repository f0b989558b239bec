#pragma once

#include <csignal>
#include <sys/resource.h>

// A limit on the size of every file this process writes, for as long as the holder lives: a write beyond it fails
// with EFBIG, also for root, as on a disk that is full. The signal such a write would raise is ignored meanwhile.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        FSignal = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &FSaved);
        struct rlimit limited = FSaved;
        limited.rlim_cur = bytes;
        FSet = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~TFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &FSaved);
        std::signal(SIGXFSZ, FSignal);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

    bool Set() const { return FSet; }

private:
    struct rlimit FSaved {};
    void (*FSignal)(int) = nullptr;
    bool FSet = false;
};
