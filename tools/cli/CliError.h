#pragma once

#include <QString>

#include <utility>

// The exit codes of tresorix-cli.
enum TExitCode {
    ExitSuccess = 0,
    ExitNotVerified = 1, // wrong master password or damaged file
    ExitUsage = 2,       // usage or input error
    ExitInOut = 3,       // a file could not be read or written
};

// Ends a command with a message on standard error and an exit code.
class TCliError {
public:
    TCliError(TExitCode code, QString message)
        : FCode(code)
        , FMessage(std::move(message))
    {}
    TExitCode Code() const { return FCode; }
    const QString& Message() const { return FMessage; }

private:
    TExitCode FCode;
    QString FMessage;
};
