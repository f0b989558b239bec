#include "PasswordSource.h"

#include "BurnString.h"
#include "CliError.h"
#include "Cp1252.h"

#include <QString>
#include <QStringDecoder>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

// Echo is switched off while a password is typed, and on again however the reading ends, an interrupt included.
struct termios SavedTerminal;
volatile std::sig_atomic_t EchoOff = 0;

void RestoreEchoAndDie(int signal)
{
    if (EchoOff)
        ::tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class TEchoOff {
public:
    explicit TEchoOff(int fd)
        : FFd(fd)
    {
        if (::tcgetattr(FFd, &SavedTerminal) != 0)
            return;
        struct termios silent = SavedTerminal;
        silent.c_lflag &= static_cast<tcflag_t>(~ECHO);
        silent.c_lflag |= ECHONL;
        std::signal(SIGINT, RestoreEchoAndDie);
        std::signal(SIGTERM, RestoreEchoAndDie);
        std::signal(SIGHUP, RestoreEchoAndDie);
        EchoOff = ::tcsetattr(FFd, TCSAFLUSH, &silent) == 0;
    }
    ~TEchoOff()
    {
        if (EchoOff)
            ::tcsetattr(FFd, TCSAFLUSH, &SavedTerminal);
        EchoOff = 0;
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGHUP, SIG_DFL);
    }
    TEchoOff(const TEchoOff&) = delete;
    TEchoOff& operator=(const TEchoOff&) = delete;

private:
    int FFd;
};

} // namespace

TPasswordSource::TPasswordSource(std::FILE* input, std::FILE* prompts)
    : FInput(input)
    , FPrompts(prompts)
    , FInteractive(::isatty(::fileno(input)) == 1)
{}

QByteArray TPasswordSource::Read(const char* prompt)
{
    QByteArray utf8;
    if (FInteractive) {
        std::fprintf(FPrompts, "%s: ", prompt);
        std::fflush(FPrompts);
        TEchoOff echoOff(::fileno(FInput));
        utf8 = ReadLine();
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
