#include "PasswordSource.h"

#include "BurnString.h"
#include "CliError.h"
#include "Cp1252.h"

#include <QString>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

// Echo is switched off while a password is typed, and on again however the reading ends, an interrupt included. A
// stop with the terminal in the program's hands (Ctrl-Z) gives it back to the user as it was; when the program goes on
// in the foreground, echo is off again and the prompt shown anew, since the shell has printed over it. In the
// background the terminal is the shell's, and left alone.
struct termios SavedTerminal;
struct termios SilentTerminal;
int TerminalFd = -1;
volatile std::sig_atomic_t EchoOff = 0;
char Prompt[256];
std::size_t PromptSize = 0;
int PromptFd = -1;

constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int StoppingSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
constexpr std::size_t SignalCount = std::size(EndingSignals) + std::size(StoppingSignals);

bool InForeground()
{
    return ::tcgetpgrp(TerminalFd) == ::getpgrp();
}

void RestoreEchoAndDie(int signal)
{
    if (EchoOff && InForeground())
        ::tcsetattr(TerminalFd, TCSANOW, &SavedTerminal);
    EchoOff = 0;
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void RestoreEchoAndStop(int signal)
{
    const int savedErrno = errno;
    if (EchoOff && InForeground())
        ::tcsetattr(TerminalFd, TCSANOW, &SavedTerminal);
    // The stop itself is the system's: the signal again, with its standard action and no longer blocked.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    struct sigaction ours {};
    ::sigaction(signal, &standard, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Continued.
    ::sigprocmask(SIG_BLOCK, &only, nullptr);
    ::sigaction(signal, &ours, nullptr);
    if (EchoOff && InForeground()) {
        // What was typed while echo was on is dropped: it has been seen.
        ::tcsetattr(TerminalFd, TCSAFLUSH, &SilentTerminal);
        [[maybe_unused]] const ssize_t shown = ::write(PromptFd, Prompt, PromptSize);
    }
    errno = savedErrno;
}

// The stopping signals held back while the state the handlers read changes.
class TStopsHeld {
public:
    TStopsHeld()
    {
        sigset_t stops;
        sigemptyset(&stops);
        for (const int signal : StoppingSignals)
            sigaddset(&stops, signal);
        ::sigprocmask(SIG_BLOCK, &stops, &FBefore);
    }
    ~TStopsHeld() { ::sigprocmask(SIG_SETMASK, &FBefore, nullptr); }
    TStopsHeld(const TStopsHeld&) = delete;
    TStopsHeld& operator=(const TStopsHeld&) = delete;

private:
    sigset_t FBefore;
};

class TEchoOff {
public:
    TEchoOff(int fd, std::FILE* prompts, const char* prompt)
    {
        if (::tcgetattr(fd, &SavedTerminal) != 0)
            return;
        TerminalFd = fd;
        SilentTerminal = SavedTerminal;
        SilentTerminal.c_lflag &= static_cast<tcflag_t>(~ECHO);
        SilentTerminal.c_lflag |= ECHONL;
        const int written = std::snprintf(Prompt, sizeof Prompt, "%s: ", prompt);
        PromptSize = written < 0 ? 0 : std::min(static_cast<std::size_t>(written), sizeof Prompt - 1);
        PromptFd = ::fileno(prompts);

        struct sigaction ending {};
        ending.sa_handler = RestoreEchoAndDie;
        sigemptyset(&ending.sa_mask);
        struct sigaction stop {};
        stop.sa_handler = RestoreEchoAndStop;
        stop.sa_flags = SA_RESTART;
        sigemptyset(&stop.sa_mask);
        for (const int signal : StoppingSignals)
            sigaddset(&stop.sa_mask, signal);
        std::size_t i = 0;
        for (const int signal : EndingSignals)
            Take(i++, signal, ending);
        for (const int signal : StoppingSignals)
            Take(i++, signal, stop);
        // On before the change, so that a stop in the middle of it finds the terminal to give back.
        EchoOff = 1;
        EchoOff = ::tcsetattr(fd, TCSAFLUSH, &SilentTerminal) == 0;
    }
    ~TEchoOff()
    {
        const TStopsHeld held;
        if (EchoOff)
            ::tcsetattr(TerminalFd, TCSAFLUSH, &SavedTerminal);
        EchoOff = 0;
        for (std::size_t i = 0; i < SignalCount; ++i) {
            if (FTaken[i])
                ::sigaction(FSignals[i], &FBefore[i], nullptr);
        }
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;

private:
    // A signal the program was started to ignore stays ignored.
    void Take(std::size_t i, int signal, const struct sigaction& action)
    {
        FSignals[i] = signal;
        FTaken[i] = ::sigaction(signal, nullptr, &FBefore[i]) == 0 && FBefore[i].sa_handler != SIG_IGN &&
                    ::sigaction(signal, &action, nullptr) == 0;
    }

    int FSignals[SignalCount] = {};
    struct sigaction FBefore[SignalCount] = {};
    bool FTaken[SignalCount] = {};
};

} // namespace

TPasswordSource::TPasswordSource(std::FILE* input, std::FILE* prompts)
    : FInput(input)
    , FPrompts(prompts)
    , FInteractive(::isatty(::fileno(input)) == 1)
{
    // Read without a buffer of the C library, which would keep every password line after it was burnt.
    std::setvbuf(FInput, nullptr, _IONBF, 0);
}

QByteArray TPasswordSource::Read(const char* prompt)
{
    QByteArray utf8;
    if (FInteractive) {
        // Echo is off before the prompt shows: nothing typed once it is there shows, and a stop finds the prompt
        // ready to be shown again.
        TEchoOff echoOff(::fileno(FInput), FPrompts, prompt);
        std::fprintf(FPrompts, "%s: ", prompt);
        std::fflush(FPrompts);
        utf8 = ReadLine();
        // The terminal keeps 4095 bytes of a line and drops what is typed or pasted after them: a line that long may be
        // a password cut short, which would then be the master password without a word.
        if (utf8.size() >= TerminalLineLimit) {
            BurnString(utf8);
            throw TCliError(ExitUsage, QStringLiteral("the master password is too long for the terminal, which keeps "
                                                      "%1 bytes of a line; give it on standard input")
                                           .arg(TerminalLineLimit));
        }
    } else {
        utf8 = ReadLine();
    }
    TBurnOnExit burnUtf8(utf8);

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(utf8);
    const bool invalid = decoder.hasError();
    auto bytes = Cp1252::Encode(text);
    BurnString(text);
    if (invalid || !bytes)
        throw TCliError(ExitUsage, QStringLiteral("the master password holds a character that key files cannot store "
                                                  "(they hold code page 1252 only)"));
    return std::move(*bytes);
}

QByteArray TPasswordSource::ReadLine()
{
    char* buffer = nullptr;
    std::size_t capacity = 0;
    const ssize_t length = ::getline(&buffer, &capacity, FInput);
    QByteArray line;
    if (length >= 0) {
        qsizetype size = length;
        if (size > 0 && buffer[size - 1] == '\n')
            --size;
        if (size > 0 && buffer[size - 1] == '\r')
            --size;
        line = QByteArray(buffer, size);
    }
    if (buffer) {
        explicit_bzero(buffer, capacity);
        std::free(buffer);
    }
    if (length < 0)
        throw TCliError(ExitUsage, QStringLiteral("no master password given: standard input has ended"));
    return line;
}
