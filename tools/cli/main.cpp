// tresorix-cli: key files from the command line, for scripts, backups and migration.
#include "CliError.h"
#include "Commands.h"
#include "Exception.h"
#include "Hardening.h"
#include "PasswordSource.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <functional>
#include <map>
#include <new>

namespace {

// Goes out through fputs, so a percent sign in it is plain text. The count of standard input lines
// stated per command is what scripts feed in; it has to change together with the number of
// passwords a command asks for.
const char* const Help = R"(usage: tresorix-cli COMMAND [OPTIONS] ARGUMENTS
       tresorix-cli --help | --version

Commands:
  export KEYFILE [--format csv|json] [--unchecked]
                          print the entries of a key file as UTF-8 CSV or JSON
  import CSVFILE KEYFILE [--from FORMAT] [--force] [--protected]
                          build a key file from a CSV file (header Account,Username,Password) or from
                          the export of KeePassXC, Bitwarden, a Chromium-based browser or Firefox
  check KEYFILE           exit with 0 when the master password opens the key file
  passwd KEYFILE          rewrite a key file under a new master password, in the format it has
  protect KEYFILE         rewrite a key file as a protected key file
  unprotect KEYFILE       rewrite a key file in the compatible format
  generate [--length N]   print a new password (20 characters unless given)

"tresorix-cli COMMAND --help" tells more about a command.

Master passwords are read from the terminal without echo. When standard input is not a terminal, each password asked
for is one line of standard input: export and check read one line, import reads the new password and its repetition,
passwd the current password, the new one and its repetition, protect and unprotect one line.

Key files come in two formats, told apart by their content: the compatible one, which the cards and other programs
read, and the protected one, sealed under a key derived from the master password. Every command reads both; import
writes the compatible one unless given --protected, passwd keeps the file's.

Exit status: 0 success, 1 wrong master password or damaged key file, 2 usage or input error, 3 input/output error.
)";

using TCommand = std::function<int(const QStringList&, TPasswordSource&)>;

} // namespace

// Picks a handler by the first argument and turns its result, or the exception it ends with, into
// the exit status. Help and version are answered before the argument check and before standard
// input is touched.
int main(int argc, char* argv[])
{
    // This call and the next come before Qt starts and before an argument or password is read, so
    // their effect covers all of that.
    HardenProcess();
    FailWritesBeyondTheSizeLimit();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tresorix-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TRESORIX_VERSION));

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        // On standard error, so that a script that redirects standard output does not take the
        // help for a result.
        std::fputs(Help, stderr);
        return ExitUsage;
    }
    const QString& first = arguments.first();
    // Looked for in first place only: in "export --help" the option is passed on to the export
    // handler.
    if (first == QStringLiteral("--help") || first == QStringLiteral("-h")) {
        std::fputs(Help, stdout);
        return ExitSuccess;
    }
    if (first == QStringLiteral("--version") || first == QStringLiteral("-v")) {
        std::printf("tresorix-cli %s\n", TRESORIX_VERSION);
        return ExitSuccess;
    }

    // clang-format off
    const std::map<QString, TCommand> commands = {
        {QStringLiteral("export"), Commands::Export},
        {QStringLiteral("import"), Commands::Import},
        {QStringLiteral("check"), Commands::Check},
        {QStringLiteral("passwd"), Commands::Passwd},
        {QStringLiteral("protect"), Commands::Protect},
        {QStringLiteral("unprotect"), Commands::Unprotect},
        {QStringLiteral("generate"), Commands::Generate},
    };
    // clang-format on
    const auto command = commands.find(first);
    try {
        // Qt decodes arguments as UTF-8 (other bytes become U+FFFD, a leading byte-order mark goes): an argument that
        // does not come back as it was given would name, and could replace, another file.
        const QStringList decoded = QCoreApplication::arguments();
        // Starts at 1 because the program's own path is not checked; the second bound keeps
        // decoded.at(i) in range should Qt's list be shorter than argc.
        for (int i = 1; i < argc && i < decoded.size(); ++i) {
            // A lone byte 0xE9, for example, decodes to U+FFFD, which encodes as EF BF BD and
            // differs, so the command ends before its handler runs.
            if (QFile::encodeName(decoded.at(i)) != QByteArrayView(argv[i]))
                throw TCliError(ExitUsage, QStringLiteral("argument %1 is not UTF-8 text as Qt reads it back; file "
                                                          "names must be")
                                               .arg(i));
        }
        if (command == commands.end())
            throw TCliError(ExitUsage, QStringLiteral("unknown command %1; see tresorix-cli --help").arg(first));
        // One source serves the whole command, so successive reads take successive lines. Its
        // constructor switches off the buffering of standard input, which must happen before the
        // first read.
        TPasswordSource passwords;
        return command->second(arguments.mid(1), passwords);
    } catch (const TCliError& error) {
        std::fprintf(stderr, "tresorix-cli: %s\n", error.Message().toLocal8Bit().constData());
        // This error carries its own exit status; the handlers below have none to pass on and use
        // ExitInOut.
        return error.Code();
    } catch (const Exception& error) {
        std::fprintf(stderr, "tresorix-cli: %s\n", error.Message().toLocal8Bit().constData());
        return ExitInOut;
    } catch (const std::bad_alloc&) {
        // A fixed text, since building a QString message would need memory again.
        std::fputs("tresorix-cli: out of memory\n", stderr);
        return ExitInOut;
    }
}
