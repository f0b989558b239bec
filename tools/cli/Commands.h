#pragma once

#include <QStringList>

class TPasswordSource;

// The commands of tresorix-cli. Each takes its own arguments (the command's name not among them), writes its
// results to standard output and returns the exit code; errors are thrown as TCliError.
namespace Commands {

int Export(const QStringList& arguments, TPasswordSource& passwords);
int Import(const QStringList& arguments, TPasswordSource& passwords);
int Check(const QStringList& arguments, TPasswordSource& passwords);
int Passwd(const QStringList& arguments, TPasswordSource& passwords);
int Protect(const QStringList& arguments, TPasswordSource& passwords);
int Unprotect(const QStringList& arguments, TPasswordSource& passwords);
int Generate(const QStringList& arguments, TPasswordSource& passwords);

} // namespace Commands
