#pragma once

#include <QByteArray>

#include <cstdio>

// Where master passwords come from: the terminal, with echo off, or, when standard input is no terminal, one line of
// standard input for each password asked. Passwords come back as code page 1252 bytes; everything read on the way is
// burnt.
class TPasswordSource {
public:
    explicit TPasswordSource(std::FILE* input = stdin, std::FILE* prompts = stderr);

    bool Interactive() const { return FInteractive; }

    // The bytes of a line that a terminal keeps while it is typed; what comes after them is dropped.
    static constexpr qsizetype TerminalLineLimit = 4095;

    // Throws TCliError when the input has ended or the password holds a character that code page 1252 lacks.
    QByteArray Read(const char* prompt);

private:
    QByteArray ReadLine();

    std::FILE* FInput;
    std::FILE* FPrompts;
    bool FInteractive;
};
