#include "Commands.h"

#include "BurnString.h"
#include "CliError.h"
#include "EntryTable.h"
#include "ImportFormat.h"
#include "KeyFile.h"
#include "KeyFileLock.h"
#include "ListItems.h"
#include "PasswordGenerator.h"
#include "PasswordSource.h"
#include "SealedImage.h"
#include "TerminationHeld.h"
#include "Vault.h"
#include "VaultHost.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace Commands {
namespace {

// Answers the vault's questions as the command line asks them: no other master password is tried, and an image that
// does not verify is used only when the user said so beforehand.
class TCliVaultHost : public TVaultHost {
public:
    explicit TCliVaultHost(bool useUnchecked)
        : FUseUnchecked(useUnchecked)
    {}

    bool Mismatched() const { return FMismatched; }

    bool DigestCheckSwitchedOff() const override { return false; }
    bool TryAnotherMasterPassword() override
    {
        FMismatched = true;
        return false;
    }
    bool UseUnverifiedData() override { return FUseUnchecked; }
    void AskMasterPasswordToTry() override {}
    void SealedImageRefused(SealedImage::TFailure why, const SealedImage::THeader& header) override
    {
        FRefused = why;
        FHeader = header;
    }

    // Why a protected key file was not even tried, as a sentence that ends in the file's name; empty when it was.
    QString Refusal(const QString& fileName) const
    {
        const SealedImage::TCost cost = FHeader.Cost;
        switch (FRefused) {
        case SealedImage::TFailure::UnknownVersion:
            return QStringLiteral("version %1 of the protected format is unknown to this tresorix-cli: %2")
                .arg(FHeader.Version)
                .arg(fileName);
        case SealedImage::TFailure::CostRefused:
            return QStringLiteral("the key derivation asks for %1 pass(es) over %2 KiB, outside what is accepted (1 "
                                  "to %3 passes, %4 to %5 KiB, and at most %6 KiB times passes); damaged: %7")
                .arg(cost.Passes)
                .arg(cost.MemoryKiB)
                .arg(SealedImage::MaxPasses)
                .arg(SealedImage::MinMemoryKiB)
                .arg(SealedImage::MaxMemoryKiB)
                .arg(SealedImage::MaxWorkKiB)
                .arg(fileName);
        case SealedImage::TFailure::NoMemory:
            return QStringLiteral("not enough memory for the key derivation (%1 KiB): %2")
                .arg(cost.MemoryKiB)
                .arg(fileName);
        case SealedImage::TFailure::None:
        case SealedImage::TFailure::DoesNotOpen: break;
        }
        return QString();
    }

private:
    bool FUseUnchecked;
    bool FMismatched = false;
    SealedImage::TFailure FRefused = SealedImage::TFailure::None;
    SealedImage::THeader FHeader{};
};

// Parses a command's arguments; --help prints the command's usage and ends it.
class TCommandLine {
public:
    TCommandLine(const QString& usage, const QString& description, const QStringList& positional)
        : FUsage(usage)
    {
        FParser.setApplicationDescription(description);
        FParser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
        FParser.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")});
        for (const QString& name : positional)
            FParser.addPositionalArgument(name, QString());
    }

    void AddFlag(const QString& name, const QString& description) { FParser.addOption({name, description}); }
    void AddValue(const QString& name, const QString& description, const QString& valueName, const QString& value)
    {
        FParser.addOption({name, description, valueName, value});
    }

    // False when the command is to end at once (help shown).
    bool Parse(QStringList arguments, qsizetype positionalCount)
    {
        arguments.prepend(QStringLiteral("tresorix-cli"));
        if (!FParser.parse(arguments))
            throw TCliError(ExitUsage, FParser.errorText() + QStringLiteral("\nusage: ") + FUsage);
        if (FParser.isSet(QStringLiteral("help"))) {
            const QString help = FParser.helpText();
            const QString options = help.mid(help.indexOf(QStringLiteral("Options:")));
            const QString text = QStringLiteral("usage: %1\n\n%2\n\n%3")
                                     .arg(FUsage, FParser.applicationDescription(), options.section(u'\n', 0, -1));
            std::fputs(text.section(QStringLiteral("\nArguments:"), 0, 0).toLocal8Bit().constData(), stdout);
            std::fputs("\n", stdout);
            return false;
        }
        if (FParser.positionalArguments().size() != positionalCount)
            throw TCliError(ExitUsage, QStringLiteral("usage: ") + FUsage);
        return true;
    }

    QString Positional(qsizetype index) const { return FParser.positionalArguments().at(index); }
    bool IsSet(const QString& name) const { return FParser.isSet(name); }
    QString Value(const QString& name) const { return FParser.value(name); }

private:
    QString FUsage;
    QCommandLineParser FParser;
};

QByteArray ReadFile(const QString& fileName)
{
    try {
        return KeyFile::Read(fileName, KeyFile::TAccept::PipesToo);
    } catch (const EInOutError& error) {
        throw TCliError(ExitInOut, QStringLiteral("cannot read %1: %2")
                                       .arg(fileName, QString::fromLocal8Bit(std::strerror(error.ErrorCode()))));
    }
}

TCliError ExistsAlready(const QString& fileName)
{
    return TCliError(ExitUsage, QStringLiteral("%1 exists; give --force to replace it").arg(fileName));
}

// The image is burnt once written or refused: a compatible one gives its list away to whoever reads it. A Ctrl-C or a
// SIGTERM that comes during the write ends the command only once the new file has its place or is gone; since the
// exit status then tells only of the signal, the command first says what became of the key file.
void WriteKeyFile(const QString& fileName, QByteArray image, KeyFile::TExisting existing = KeyFile::TExisting::Replaced)
{
    TBurnOnExit burnImage(image);
    // The new file takes this name only: another name of the old one (a hard link) goes on holding the old list.
    struct stat status {};
    const nlink_t otherNames = ::stat(QFile::encodeName(fileName).constData(), &status) == 0 && S_ISREG(status.st_mode)
                                   ? status.st_nlink - 1
                                   : 0;
    const TTerminationHeld held;
    std::optional<TCliError> failure;
    try {
        KeyFile::Write(fileName, image, existing);
    } catch (const EInOutError& error) {
        failure =
            error.ErrorCode() == EEXIST && existing == KeyFile::TExisting::Kept
                ? ExistsAlready(fileName)
                : TCliError(ExitInOut, QStringLiteral("cannot write %1: %2")
                                           .arg(fileName, QString::fromLocal8Bit(std::strerror(error.ErrorCode()))));
    }
    if (!failure && otherNames > 0)
        std::fprintf(stderr,
                     "tresorix-cli: warning: %s has %lu other name(s) (hard links), which keep the old content\n",
                     fileName.toLocal8Bit().constData(), static_cast<unsigned long>(otherNames));
    if (held.EndingCame()) {
        // The signal ends the command as soon as it is let through: what the command has to say is said first.
        if (failure)
            std::fprintf(stderr, "tresorix-cli: %s\n", failure->Message().toLocal8Bit().constData());
        else
            std::fprintf(stderr, "tresorix-cli: %s was written\n", fileName.toLocal8Bit().constData());
        std::fputs("tresorix-cli: a signal came during the write; it ends the command now\n", stderr);
    }
    if (failure)
        throw *failure;
}

// A redirect to a file makes it with the shell's umask, mostly readable by every user of the machine; the tool does
// not change a file it did not make, but says so.
void WarnOfAnOutputFileOthersMayRead()
{
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & (S_IRGRP | S_IROTH)))
        std::fprintf(stderr, "tresorix-cli: warning: other users may read the file on standard output (mode %04o)\n",
                     static_cast<unsigned>(status.st_mode & 07777));
}

// "export vault.key >> vault.key" would write the list in the clear into the key file, behind its image: the file
// would not open again. Standard output is told by the file it is, whatever name or link leads there.
void RefuseOutputIntoTheKeyFile(const QString& fileName)
{
    struct stat out {};
    struct stat key {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || ::stat(QFile::encodeName(fileName).constData(), &key) != 0 ||
        !S_ISREG(out.st_mode) || out.st_dev != key.st_dev || out.st_ino != key.st_ino)
        return;
    // "export vault.key > vault.key": the shell emptied the file before the tool started.
    if (key.st_size == 0)
        throw TCliError(ExitUsage, QStringLiteral("standard output is the key file %1 itself, and it is empty: a "
                                                  "redirect with > empties it before tresorix-cli starts; restore it "
                                                  "from a copy")
                                       .arg(fileName));
    throw TCliError(
        ExitUsage,
        QStringLiteral("standard output is the key file %1 itself; the export would go into it").arg(fileName));
}

// Straight to the descriptor: a buffer of the C library would keep a copy of the text after it was burnt.
void WriteOut(QByteArray& bytes)
{
    WarnOfAnOutputFileOthersMayRead();
    int error = std::fflush(stdout) == 0 ? 0 : errno;
    for (qsizetype done = 0; error == 0 && done < bytes.size();) {
        const ssize_t n =
            ::write(STDOUT_FILENO, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        done += std::max<ssize_t>(n, 0);
    }
    BurnString(bytes);
    if (error != 0)
        throw TCliError(
            ExitInOut,
            QStringLiteral("cannot write to standard output: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
}

TCliError NotVerified(const QString& fileName)
{
    return TCliError(ExitNotVerified,
                     QStringLiteral("the master password does not open %1, or the file is damaged").arg(fileName));
}

// A key file of either format opened into a list under a master password read from the source. Unless the unchecked
// data was asked for, a file whose digest does not verify ends the command; a protected one that does not open always
// does.
class TOpenedKeyFile {
public:
    TOpenedKeyFile(const QString& fileName, TPasswordSource& passwords, const char* prompt, bool useUnchecked)
        : Host(useUnchecked)
    {
        QByteArray content = ReadFile(fileName);
        TBurnOnExit burnContent(content);
        QByteArray password = passwords.Read(prompt);
        TBurnOnExit burnPassword(password);
        Vault.SetMasterPassword(password);
        if (Vault.OpenKeyFile(content) == TVault::TOpenResult::NotLoaded) {
            const QString refusal = Host.Refusal(fileName);
            throw refusal.isEmpty() ? NotVerified(fileName) : TCliError(ExitNotVerified, refusal);
        }
    }

    TListItems List;
    TCliVaultHost Host;
    TVault Vault{List, Host};
};

QByteArray ReadNewPassword(TPasswordSource& passwords)
{
    QByteArray password = passwords.Read("New master password");
    QByteArray confirmation = passwords.Read("Repeat the new master password");
    const bool same = password == confirmation;
    BurnString(confirmation);
    if (!same) {
        BurnString(password);
        throw TCliError(ExitUsage, QStringLiteral("the two new master passwords differ"));
    }
    // The empty master password scrambles nothing: the entries would stand in the key file as they are.
    if (password.isEmpty())
        throw TCliError(ExitUsage, QStringLiteral("the new master password is empty; under it the entries would stand "
                                                  "in the key file as they are"));
    return password;
}

} // namespace

int Export(const QStringList& arguments, TPasswordSource& passwords)
{
    TCommandLine line(QStringLiteral("tresorix-cli export KEYFILE [--format csv|json] [--unchecked]"),
                      QStringLiteral("Prints the entries of a key file in list order, as UTF-8 CSV or JSON."),
                      {QStringLiteral("KEYFILE")});
    line.AddValue(QStringLiteral("format"), QStringLiteral("csv (the default) or json."), QStringLiteral("format"),
                  QStringLiteral("csv"));
    line.AddFlag(QStringLiteral("unchecked"),
                 QStringLiteral("Export what the file gives even when its digest does not verify."));
    if (!line.Parse(arguments, 1))
        return ExitSuccess;
    const QString format = line.Value(QStringLiteral("format"));
    if (format != QStringLiteral("csv") && format != QStringLiteral("json"))
        throw TCliError(ExitUsage, QStringLiteral("unknown format %1: use csv or json").arg(format));

    RefuseOutputIntoTheKeyFile(line.Positional(0));
    const TOpenedKeyFile file(line.Positional(0), passwords, "Master password",
                              line.IsSet(QStringLiteral("unchecked")));
    if (file.Host.Mismatched())
        std::fputs("tresorix-cli: warning: the digest does not verify; exporting the unchecked data\n", stderr);

    QByteArray out = format == QStringLiteral("json") ? EntryTable::ToJson(file.List) : EntryTable::ToCsv(file.List);
    WriteOut(out);
    return ExitSuccess;
}

int Import(const QStringList& arguments, TPasswordSource& passwords)
{
    TCommandLine line(
        QStringLiteral("tresorix-cli import CSVFILE KEYFILE [--from FORMAT] [--force] [--protected]"),
        QStringLiteral("Builds a key file from a UTF-8 CSV file with the header Account,Username,Password, or from the "
                       "CSV export of KeePassXC, Bitwarden, a Chromium-based browser or Firefox, recognised by its "
                       "header. Of another program's export, rows without a password and columns that have no place "
                       "in an entry are left out and counted on standard error."),
        {QStringLiteral("CSVFILE"), QStringLiteral("KEYFILE")});
    line.AddValue(QStringLiteral("from"),
                  QStringLiteral("The format of CSVFILE, where its header does not show it: %1.")
                      .arg(TImportFormat::Names().join(QStringLiteral(", "))),
                  QStringLiteral("FORMAT"), QString());
    line.AddFlag(QStringLiteral("force"), QStringLiteral("Replace KEYFILE if it exists."));
    line.AddFlag(QStringLiteral("protected"),
                 QStringLiteral("Write a protected key file, sealed under a key derived from the master password, in "
                                "place of the compatible format."));
    if (!line.Parse(arguments, 2))
        return ExitSuccess;
    const QString csvName = line.Positional(0);
    const QString keyName = line.Positional(1);
    const TImportFormat* format = nullptr;
    if (line.IsSet(QStringLiteral("from"))) {
        format = TImportFormat::Named(line.Value(QStringLiteral("from")));
        if (!format)
            throw TCliError(ExitUsage, QStringLiteral("unknown format %1: use one of %2")
                                           .arg(line.Value(QStringLiteral("from")),
                                                TImportFormat::Names().join(QStringLiteral(", "))));
    }
    // Asked before anything is read; the write asks again, since another run may make the file meanwhile.
    const KeyFile::TExisting existing =
        line.IsSet(QStringLiteral("force")) ? KeyFile::TExisting::Replaced : KeyFile::TExisting::Kept;
    if (existing == KeyFile::TExisting::Kept && QFileInfo::exists(keyName))
        throw ExistsAlready(keyName);
    const TKeyFileLock hold(keyName);

    QByteArray csv = ReadFile(csvName);
    TBurnOnExit burnCsv(csv);
    TListItems list;
    const TImportSummary summary = EntryTable::FromCsv(std::move(csv), list, format);

    TCliVaultHost host(false);
    TVault vault(list, host);
    QByteArray password = ReadNewPassword(passwords);
    TBurnOnExit burnPassword(password);
    vault.SetMasterPassword(password);
    WriteKeyFile(keyName,
                 vault.BuildKeyFile(line.IsSet(QStringLiteral("protected")) ? TVault::TFormat::Protected
                                                                            : TVault::TFormat::Compatible),
                 existing);
    for (const QString& summaryLine : summary.Lines())
        std::fprintf(stderr, "tresorix-cli: %s\n", summaryLine.toLocal8Bit().constData());
    return ExitSuccess;
}

int Check(const QStringList& arguments, TPasswordSource& passwords)
{
    TCommandLine line(QStringLiteral("tresorix-cli check KEYFILE"),
                      QStringLiteral("Exits with 0 when the master password opens the key file, with 1 when not."),
                      {QStringLiteral("KEYFILE")});
    if (!line.Parse(arguments, 1))
        return ExitSuccess;
    const TOpenedKeyFile file(line.Positional(0), passwords, "Master password", false);
    return ExitSuccess;
}

int Passwd(const QStringList& arguments, TPasswordSource& passwords)
{
    TCommandLine line(QStringLiteral("tresorix-cli passwd KEYFILE"),
                      QStringLiteral("Rewrites a key file under a new master password, in the format it has."),
                      {QStringLiteral("KEYFILE")});
    if (!line.Parse(arguments, 1))
        return ExitSuccess;
    const QString fileName = line.Positional(0);
    const TKeyFileLock hold(fileName);
    TOpenedKeyFile file(fileName, passwords, "Current master password", false);
    QByteArray password = ReadNewPassword(passwords);
    TBurnOnExit burnPassword(password);
    file.Vault.SetMasterPassword(password);
    WriteKeyFile(fileName, file.Vault.BuildKeyFile());
    return ExitSuccess;
}

namespace {

int Rewrite(const QStringList& arguments, TPasswordSource& passwords, TVault::TFormat format)
{
    const bool protect = format == TVault::TFormat::Protected;
    TCommandLine line(
        protect ? QStringLiteral("tresorix-cli protect KEYFILE") : QStringLiteral("tresorix-cli unprotect KEYFILE"),
        protect ? QStringLiteral("Rewrites a key file, of either format, as a protected key file under the same master "
                                 "password. Copies of the old file (backups, synced folders) still give the password "
                                 "away: change it with passwd as well.")
                : QStringLiteral("Rewrites a key file, of either format, in the compatible format, which the cards and "
                                 "other programs read. It does not keep the master password secret."),
        {QStringLiteral("KEYFILE")});
    if (!line.Parse(arguments, 1))
        return ExitSuccess;
    const QString fileName = line.Positional(0);
    const TKeyFileLock hold(fileName);
    TOpenedKeyFile file(fileName, passwords, "Master password", false);
    WriteKeyFile(fileName, file.Vault.BuildKeyFile(format));
    return ExitSuccess;
}

} // namespace

int Protect(const QStringList& arguments, TPasswordSource& passwords)
{
    return Rewrite(arguments, passwords, TVault::TFormat::Protected);
}

int Unprotect(const QStringList& arguments, TPasswordSource& passwords)
{
    return Rewrite(arguments, passwords, TVault::TFormat::Compatible);
}

int Generate(const QStringList& arguments, TPasswordSource&)
{
    TCommandLine line(QStringLiteral("tresorix-cli generate [--length N]"),
                      QStringLiteral("Prints a new password from the system's secure random source: letters, digits "
                                     "and the symbols most sites accept, at least one of each kind."),
                      {});
    line.AddValue(QStringLiteral("length"),
                  QStringLiteral("How many characters, %1 to %2 (%3 unless given).")
                      .arg(PasswordGenerator::MinLength)
                      .arg(PasswordGenerator::MaxLength)
                      .arg(PasswordGenerator::DefaultLength),
                  QStringLiteral("N"), QString::number(PasswordGenerator::DefaultLength));
    if (!line.Parse(arguments, 0))
        return ExitSuccess;
    bool isNumber = false;
    const qsizetype length = line.Value(QStringLiteral("length")).toLongLong(&isNumber);
    if (!isNumber || length < PasswordGenerator::MinLength || length > PasswordGenerator::MaxLength)
        throw TCliError(ExitUsage, QStringLiteral("the length is a number from %1 to %2")
                                       .arg(PasswordGenerator::MinLength)
                                       .arg(PasswordGenerator::MaxLength));
    QByteArray password = PasswordGenerator::Generate(length);
    // A new string: one that grows leaves its old bytes behind in freed memory.
    QByteArray printed = password + '\n';
    BurnString(password);
    WriteOut(printed);
    return ExitSuccess;
}

} // namespace Commands
