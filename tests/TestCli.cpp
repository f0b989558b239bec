#include "EntryNotation.h"
#include "KeyFile.h"
#include "ListItems.h"
#include "Nobody.h"
#include "PasswordGenerator.h"
#include "ScriptedVaultHost.h"
#include "SealedImage.h"
#include "Vault.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace EntryNotation;

namespace {

struct TRun {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

const QByteArray Header = "Account,Username,Password\r\n";

// Fields that test the CSV quoting, the code page and empty values; in the order the list sorts them.
const QByteArray AwkwardCsv = Header + "\"a,comma\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n"
                                       "Bank,,\r\n"
                                       "K\xc3\xa4se,\xe2\x82\xac uro,\xc3\xbf\xc3\x9f\xc2\xa0x\r\n"
                                       "Mail,anna,\r\n";

// A shell with job control on a terminal of its own, typed into as a user types.
class TShellOnTerminal {
public:
    explicit TShellOnTerminal(const QString& folder)
    {
        FPid = ::forkpty(&FMaster, nullptr, nullptr, nullptr);
        if (FPid == 0) {
            ::setenv("LC_ALL", "C", 1); // the shell's own messages in English
            if (::chdir(QFile::encodeName(folder).constData()) == 0)
                ::execlp("bash", "bash", "--norc", "--noprofile", "--noediting", "-i", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~TShellOnTerminal()
    {
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
        if (FMaster >= 0)
            ::close(FMaster);
    }
    TShellOnTerminal(const TShellOnTerminal&) = delete;
    TShellOnTerminal& operator=(const TShellOnTerminal&) = delete;

    bool Started() const { return FPid > 0; }
    void Type(const QByteArray& keys) { QCOMPARE(::write(FMaster, keys.constData(), keys.size()), keys.size()); }
    // Waits until the screen shows the text the given number of times, for some seconds at most.
    bool Shows(const QByteArray& text, int times = 1, std::chrono::milliseconds wait = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (FScreen.count(text) < times && std::chrono::steady_clock::now() < end) {
            struct pollfd ready {
                FMaster, POLLIN, 0
            };
            if (::poll(&ready, 1, 50) > 0) {
                char chunk[4096];
                const ssize_t got = ::read(FMaster, chunk, sizeof chunk);
                if (got <= 0)
                    break;
                FScreen.append(chunk, got);
            }
        }
        return FScreen.count(text) >= times;
    }
    const QByteArray& Screen() const { return FScreen; }

private:
    int FMaster = -1;
    pid_t FPid = -1;
    QByteArray FScreen;
};

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
    }
    void roundTripKeepsAwkwardFields();
    void exportsJson();
    void wrongPasswordPrintsNothing();
    void uncheckedExportsAnyway();
    void damagedAndEmptyFilesDoNotVerify_data();
    void damagedAndEmptyFilesDoNotVerify();
    void missingFileIsAnInputOutputError();
    void fileNamesThatAreNotUtf8AreRefused_data();
    void fileNamesThatAreNotUtf8AreRefused();
    void exportToAFullDiskSaysWhy();
    void exportOntoItsOwnKeyFileIsRefused();
    void exportToAFileOthersMayReadWarns_data();
    void exportToAFileOthersMayReadWarns();
    void importRefuses_data();
    void importRefuses();
    void importUnderTheEmptyMasterPasswordIsRefused();
    void importReplacesOnlyWithForce();
    void importsAnotherProgramsExport();
    void keyFilesOfTheProgramOpenInTheTool();
    void keyFilesOfTheToolOpenInTheProgram();
    void passwdChangesThePassword();
    void rewritesOfOneFileTakeTurns();
    void rewritesRefuseWhatIsNoFile_data();
    void rewritesRefuseWhatIsNoFile();
    void signalTheCallerHoldsBackIsNoEndOfTheCommand();
    void promptTakenUpAfterAStopStillHidesThePassword_data();
    void promptTakenUpAfterAStopStillHidesThePassword();
    void passwordTooLongForTheTerminalIsRefused();
    void passwdInAFolderThatCannotBeRead();
    void passwdRefuses_data();
    void passwdRefuses();
    void passwordsOutsideTheCodePageAreRefused();
    void fullDiskKeepsTheKeyFile_data();
    void fullDiskKeepsTheKeyFile();
    void compatibleKeyFilesAreAsBefore();
    void protectedRoundTrip();
    void protectAndUnprotect();
    void damagedProtectedKeyFilesPrintNothing_data();
    void damagedProtectedKeyFilesPrintNothing();
    void generate_data();
    void generate();
    void usage_data();
    void usage();

private:
    QString Path(const QString& name) const { return FDir->filePath(name); }
    // With a file size limit, writes beyond it fail as on a full disk, if the program does not let the limit's signal
    // end it.
    TRun Run(const QStringList& arguments, const QByteArray& input = QByteArray(),
             rlim_t fileSizeLimit = RLIM_INFINITY) const;
    void WriteFile(const QString& name, const QByteArray& content) const;
    QByteArray Import(const QByteArray& csv, const QByteArray& password);
    // Exports vault.key under "pw" onto the end of the file, as a shell's ">>" redirect does; Out stays empty.
    TRun ExportOnto(const QString& file) const;
    std::unique_ptr<QTemporaryDir> FDir;
};

TRun TestCli::Run(const QStringList& arguments, const QByteArray& input, rlim_t fileSizeLimit) const
{
    QProcess process;
    process.setWorkingDirectory(FDir->path());
    if (fileSizeLimit != RLIM_INFINITY) {
        process.setChildProcessModifier([fileSizeLimit] {
            struct rlimit limit {};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = fileSizeLimit;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
    }
    process.start(QStringLiteral(TRESORIX_CLI), arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(30000))
        qFatal("tresorix-cli did not finish");
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

TRun TestCli::ExportOnto(const QString& file) const
{
    QProcess process;
    process.setWorkingDirectory(FDir->path());
    process.setStandardOutputFile(file, QIODevice::Append);
    process.start(QStringLiteral(TRESORIX_CLI), {"export", "vault.key"});
    process.write("pw\n");
    process.closeWriteChannel();
    if (!process.waitForFinished(30000))
        qFatal("tresorix-cli did not finish");
    return {process.exitCode(), {}, process.readAllStandardError()};
}

void TestCli::WriteFile(const QString& name, const QByteArray& content) const
{
    QFile file(Path(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray TestCli::Import(const QByteArray& csv, const QByteArray& password)
{
    WriteFile("in.csv", csv);
    const TRun run = Run({"import", "in.csv", "vault.key", "--force"}, password + "\n" + password + "\n");
    if (run.ExitCode != 0)
        qWarning() << run.Err;
    return KeyFile::Read(Path("vault.key"));
}

void TestCli::roundTripKeepsAwkwardFields()
{
    Import(AwkwardCsv, "pw");
    const TRun run = Run({"export", "vault.key"}, "pw\n");
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.Out, AwkwardCsv);
    QVERIFY(run.Err.isEmpty());
}

void TestCli::exportsJson()
{
    Import(Header + "Bank,bob,\"x\"\"y\"\r\n", "pw");
    const TRun run = Run({"export", "vault.key", "--format", "json"}, "pw\n");
    QCOMPARE(run.ExitCode, 0);
    const QJsonArray entries = QJsonDocument::fromJson(run.Out).array();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].toObject().value("Password").toString(), QStringLiteral("x\"y"));
    QCOMPARE(entries[0].toObject().value("Username").toString(), QStringLiteral("bob"));
}

void TestCli::wrongPasswordPrintsNothing()
{
    Import(AwkwardCsv, "pw");
    for (const QByteArray& password : {QByteArray("wrong"), QByteArray()}) {
        const TRun run = Run({"export", "vault.key"}, password + "\n");
        QCOMPARE(run.ExitCode, 1);
        QVERIFY(run.Out.isEmpty());
        QVERIFY(run.Err.contains("does not open"));
    }
    QCOMPARE(Run({"check", "vault.key"}, "wrong\n").ExitCode, 1);
    QCOMPARE(Run({"check", "vault.key"}, "pw\n").ExitCode, 0);
}

// The right password with a damaged digest byte: the unchecked text is the right data.
void TestCli::uncheckedExportsAnyway()
{
    QByteArray image = Import(AwkwardCsv, "pw");
    image[3] = static_cast<char>(image[3] ^ 0x55);
    WriteFile("damaged.key", image);
    QCOMPARE(Run({"export", "damaged.key"}, "pw\n").ExitCode, 1);
    const TRun run = Run({"export", "damaged.key", "--unchecked"}, "pw\n");
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.Out, AwkwardCsv);
    QVERIFY(run.Err.contains("warning"));
}

void TestCli::damagedAndEmptyFilesDoNotVerify_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("shorter than a digest") << QByteArray("0;abc");
    QTest::newRow("garbage") << QByteArray(300, '\x7f');
}

void TestCli::damagedAndEmptyFilesDoNotVerify()
{
    QFETCH(QByteArray, content);
    WriteFile("bad.key", content);
    const TRun run = Run({"export", "bad.key"}, "pw\n");
    QCOMPARE(run.ExitCode, 1);
    QVERIFY(run.Out.isEmpty());
}

void TestCli::missingFileIsAnInputOutputError()
{
    const TRun run = Run({"export", "none.key"}, "pw\n");
    QCOMPARE(run.ExitCode, 3);
    QVERIFY(run.Err.contains("none.key"));
}

void TestCli::fileNamesThatAreNotUtf8AreRefused_data()
{
    // The name as the shell's $'...' writes it.
    QTest::addColumn<QString>("name");
    QTest::newRow("a Latin-1 byte") << "caf\\xe9.key";
    QTest::newRow("half of a surrogate pair") << "a\\xed\\xa0\\x80.key";
    // Valid UTF-8, but Qt drops the mark: the name would be that of the existing vault.key.
    QTest::newRow("a byte-order mark in front") << "\\xef\\xbb\\xbfvault.key";
}

// Qt reads arguments as UTF-8: a name that does not come back as given reaches another file, which --force would
// replace.
void TestCli::fileNamesThatAreNotUtf8AreRefused()
{
    QFETCH(QString, name);
    WriteFile("in.csv", Header + "A,u,p\r\n");
    WriteFile("vault.key", "the other list");
    QProcess shell;
    shell.setWorkingDirectory(FDir->path());
    // Only a shell passes such bytes on as they are.
    shell.start(QStringLiteral("bash"), {"-c", "printf 'pw\\npw\\n' | \"$0\" import --force in.csv $'" + name + "'",
                                         QStringLiteral(TRESORIX_CLI)});
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 2);
    QVERIFY(shell.readAllStandardError().contains("argument 4 is not UTF-8 text"));
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files), QStringList({"in.csv", "vault.key"}));
    QCOMPARE(KeyFile::Read(Path("vault.key")), QByteArray("the other list"));
}

// A full disk behind a redirect: the user hears that the export is incomplete, and why.
void TestCli::exportToAFullDiskSaysWhy()
{
    Import(Header + "A,u,p\r\n", "pw");
    const TRun run = ExportOnto(QStringLiteral("/dev/full"));
    QCOMPARE(run.ExitCode, 3);
    QVERIFY2(run.Err.contains(QByteArray("cannot write to standard output: ") + std::strerror(ENOSPC)),
             run.Err.constData());
}

// "export vault.key >> vault.key" would put the list in the clear behind the image: the key file would not open again.
void TestCli::exportOntoItsOwnKeyFileIsRefused()
{
    const QByteArray keyFile = Import(Header + "A,u,p\r\n", "pw");
    QVERIFY(QFile::link(Path("vault.key"), Path("link.key")));
    for (const char* name : {"vault.key", "link.key"}) {
        const TRun run = ExportOnto(Path(name));
        QCOMPARE(run.ExitCode, 2);
        QVERIFY2(run.Err.contains("standard output is the key file"), run.Err.constData());
        QCOMPARE(KeyFile::Read(Path("vault.key")), keyFile);
    }
    // "> vault.key": the shell has emptied it already; the tool says so, not that it kept the file from harm.
    QProcess process;
    process.setWorkingDirectory(FDir->path());
    process.setStandardOutputFile(Path("vault.key"), QIODevice::Truncate);
    process.start(QStringLiteral(TRESORIX_CLI), {"export", "vault.key"});
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 2);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains("and it is empty: a redirect with > empties it"), err.constData());
}

void TestCli::exportToAFileOthersMayReadWarns_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("warned");
    QTest::newRow("made under the usual umask") << 0644 << true;
    QTest::newRow("readable by the group") << 0640 << true;
    QTest::newRow("owner only") << 0600 << false;
    QTest::newRow("others may write, not read") << 0622 << false;
}

// The passwords stand in the clear in what the export writes: a file other users may read is said, and left as it is.
void TestCli::exportToAFileOthersMayReadWarns()
{
    QFETCH(int, mode);
    QFETCH(bool, warned);
    Import(Header + "A,u,p\r\n", "pw");
    WriteFile("out.csv", QByteArray());
    QCOMPARE(::chmod(QFile::encodeName(Path("out.csv")).constData(), static_cast<mode_t>(mode)), 0);
    const TRun run = ExportOnto(Path("out.csv"));
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.Err.contains("other users may read the file on standard output"), warned);
    QCOMPARE(KeyFile::Read(Path("out.csv")), Header + "A,u,p\r\n");
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(Path("out.csv")).constData(), &status), 0);
    QCOMPARE(static_cast<int>(status.st_mode & 07777), mode);
}

void TestCli::importRefuses_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("outside code page 1252") << Header + "A,u,p\r\nB,v,\xd0\x96\r\n"
                                            << QByteArray("row 3, column Password: the character U+0416");
    QTest::newRow("separator byte") << Header + "A\x02x,u,p\r\n" << QByteArray("row 2, column Account: the control");
    QTest::newRow("no header") << QByteArray("A,u,p\r\n") << QByteArray("header");
    QTest::newRow("header in another order") << QByteArray("Username,Account,Password\r\n") << QByteArray("header");
    QTest::newRow("too few fields") << Header + "A,u\r\n" << QByteArray("row 2: 2 fields instead of 3");
    QTest::newRow("unclosed quote") << Header + "A,u,\"p\r\n" << QByteArray("line 2 of the CSV file");
    QTest::newRow("not UTF-8") << Header + "A,u,\xe4\r\n" << QByteArray("not UTF-8");
    // Z comes last; the stored text loses what ends the last field.
    QTest::newRow("blank at the very end") << Header + "Z,u,\"p \"\r\nA,v,q\r\n"
                                           << QByteArray("row 2, column Password: this entry comes last");
    QTest::newRow("blank ending an Account that comes last") << Header + "Z ,,\r\n"
                                                             << QByteArray("row 2, column Account");
    // Spreadsheets end their exports in empty rows: the key file drops them, and the entry before them comes last.
    QTest::newRow("blank at the end before an empty row")
        << QByteArray("Account,Username,Password\nMail,anna,pw \n,,")
        << QByteArray("row 2, column Password: this entry comes last");
    QTest::newRow("blank ending a Username before empty rows") << Header + "Mail,anna ,\r\n,,\r\n,,\r\n"
                                                               << QByteArray("row 2, column Username");
}

void TestCli::importRefuses()
{
    QFETCH(QByteArray, csv);
    QFETCH(QByteArray, message);
    WriteFile("in.csv", csv);
    const TRun run = Run({"import", "in.csv", "new.key"}, "pw\npw\n");
    QCOMPARE(run.ExitCode, 2);
    QVERIFY2(run.Err.contains(message), run.Err.constData());
    QVERIFY(!QFile::exists(Path("new.key")));
}

// Under the empty master password the entries would stand in the key file as they are.
void TestCli::importUnderTheEmptyMasterPasswordIsRefused()
{
    WriteFile("in.csv", Header + "A,u,p\r\n");
    const TRun run = Run({"import", "in.csv", "new.key"}, "\n\n");
    QCOMPARE(run.ExitCode, 2);
    QVERIFY2(run.Err.contains("the new master password is empty"), run.Err.constData());
    QVERIFY(!QFile::exists(Path("new.key")));
}

void TestCli::importReplacesOnlyWithForce()
{
    WriteFile("in.csv", Header + "A,u,p\r\n");
    WriteFile("old.key", "old");
    TRun run = Run({"import", "in.csv", "old.key"}, "pw\npw\n");
    QCOMPARE(run.ExitCode, 2);
    QCOMPARE(KeyFile::Read(Path("old.key")), QByteArray("old"));

    run = Run({"import", "in.csv", "old.key"}, "pw\npx\n");
    QCOMPARE(run.ExitCode, 2);
    run = Run({"import", "in.csv", "old.key", "--force"}, "pw\npx\n");
    QCOMPARE(run.ExitCode, 2);
    QVERIFY(run.Err.contains("differ"));
    QCOMPARE(KeyFile::Read(Path("old.key")), QByteArray("old"));

    run = Run({"import", "in.csv", "old.key", "--force"}, "pw\npw\n");
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(Run({"export", "old.key"}, "pw\n").Out, Header + "A,u,p\r\n");
}

// The whole way from a Bitwarden export to a key file: its header names the format, the summary goes to standard
// error, and only the entries reach the key file.
void TestCli::importsAnotherProgramsExport()
{
    WriteFile("bitwarden.csv",
              "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
              ",,login,Mail,,,0,https://mail.example,anna,pw,JBSWY3DPEHPK3PXP\n"
              ",,note,Safe,\"the code\",,0,,,,\n");
    TRun run = Run({"import", "bitwarden.csv", "vault.key"}, "pw\npw\n");
    QCOMPARE(run.ExitCode, 0);
    QVERIFY(run.Out.isEmpty());
    QCOMPARE(run.Err, QByteArray("tresorix-cli: imported 1 entry from a Bitwarden export\n"
                                 "tresorix-cli: left out 1 row without a password: row 3\n"
                                 "tresorix-cli: left out the values of columns that have no place in an entry: type "
                                 "(1 value), reprompt (1 value), login_uri (1 value), login_totp (1 value)\n"));
    QCOMPARE(Run({"export", "vault.key"}, "pw\n").Out, Header + "Mail,anna,pw\r\n");

    run = Run({"import", "bitwarden.csv", "other.key", "--from", "lastpass"}, "pw\npw\n");
    QCOMPARE(run.ExitCode, 2);
    QVERIFY(run.Err.contains("unknown format lastpass"));
    run = Run({"import", "bitwarden.csv", "other.key", "--from", "firefox"}, "pw\npw\n");
    QCOMPARE(run.ExitCode, 2);
    QVERIFY(run.Err.contains("no column url"));
    QVERIFY(!QFile::exists(Path("other.key")));
}

void TestCli::keyFilesOfTheProgramOpenInTheTool()
{
    TListItems list;
    TScriptedVaultHost host;
    TVault vault(list, host);
    Fill(list, {"Mail", "anna", "x7", "Bank", "bob",
                "s\xe9"
                "cret"});
    vault.SetMasterPassword("p\xe4ss");
    KeyFile::Write(Path("program.key"), vault.BuildVaultImage());

    const TRun run = Run({"export", "program.key"}, "p\xc3\xa4ss\n");
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.Out, Header + "Bank,bob,s\xc3\xa9"
                               "cret\r\nMail,anna,x7\r\n");
}

void TestCli::keyFilesOfTheToolOpenInTheProgram()
{
    const QByteArray image = Import(AwkwardCsv, "p\xc3\xa4ss");
    TListItems list;
    TScriptedVaultHost host;
    TVault vault(list, host);
    vault.SetMasterPassword("p\xe4ss");
    QCOMPARE(vault.OpenVaultImage(image), TVault::TOpenResult::Verified);
    QCOMPARE(Rows(list), QStringList({"a,comma/say \"hi\"/two[d][a]lines", "Bank//", "K[e4]se/[80] uro/[ff][df][a0]x",
                                      "Mail/anna/"}));
}

void TestCli::passwdChangesThePassword()
{
    Import(AwkwardCsv, "old");
    QVERIFY(QFile::link(Path("vault.key"), Path("symbolic.key")));
    TRun run = Run({"passwd", "vault.key"}, "old\nnew\nnew\n");
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.Err, QByteArray());
    // A hard link keeps the old file, under the old master password: the user hears of it.
    QCOMPARE(::link(QFile::encodeName(Path("vault.key")).constData(), QFile::encodeName(Path("hard.key")).constData()),
             0);
    run = Run({"passwd", "vault.key"}, "new\nnewer\nnewer\n");
    QCOMPARE(run.ExitCode, 0);
    QVERIFY2(run.Err.contains("1 other name(s) (hard links)"), run.Err.constData());
    QCOMPARE(Run({"check", "hard.key"}, "new\n").ExitCode, 0);
    run = Run({"passwd", "vault.key"}, "newer\nnew\nnew\n");
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(Run({"check", "vault.key"}, "old\n").ExitCode, 1);
    QCOMPARE(Run({"export", "vault.key"}, "new\n").Out, AwkwardCsv);
}

// Two commands that rewrite one key file at once: the second must not write the list it read, under its password, over
// what the first wrote, and report success while the first one's master password no longer opens the file. Here the
// test plays the first command: it holds the file while the second starts, puts a new file in its place and holds that
// one too, as a third command would that came in between, and only then lets go of the old one. The second must wait
// for the new file, not write over it; let go, it rewrites that file.
void TestCli::rewritesOfOneFileTakeTurns()
{
    const auto holdKeyFile = [this] {
        const int fd = ::open(QFile::encodeName(Path("vault.key")).constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    Import(Header + "A,u,p\r\n", "old");
    const int old = holdKeyFile();
    QVERIFY(old >= 0);
    auto closeOld = qScopeGuard([old] { ::close(old); });

    QProcess second;
    second.setWorkingDirectory(FDir->path());
    second.start(QStringLiteral(TRESORIX_CLI), {"passwd", "vault.key"});
    second.write("first\nmine\nmine\n");
    second.closeWriteChannel();
    QByteArray told;
    QTRY_VERIFY_WITH_TIMEOUT((told += second.readAllStandardError()).contains("which another program holds"), 20000);

    // The first command's result, the list under "first", in the key file's place, held by the third.
    QVERIFY(QFile::rename(Path("vault.key"), Path("old.key")));
    Import(Header + "B,v,q\r\n", "first");
    const int third = holdKeyFile();
    QVERIFY(third >= 0);
    auto closeThird = qScopeGuard([third] { ::close(third); });
    closeOld.dismiss();
    ::close(old);
    QVERIFY2(!second.waitForFinished(1000), second.readAllStandardError().constData());

    closeThird.dismiss();
    ::close(third);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(Run({"check", "vault.key"}, "mine\n").ExitCode, 0);
}

void TestCli::rewritesRefuseWhatIsNoFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("passwd") << QStringList{"passwd", "vault.key"};
    QTest::newRow("protect") << QStringList{"protect", "vault.key"};
    QTest::newRow("unprotect") << QStringList{"unprotect", "vault.key"};
    QTest::newRow("import --force") << QStringList{"import", "in.csv", "vault.key", "--force"};
}

// A pipe (or, for root, a device such as /dev/null) of the key file's name would be replaced by a regular file: the
// command refuses it before it reads anything or asks for a password, and does not wait for a writer.
void TestCli::rewritesRefuseWhatIsNoFile()
{
    QFETCH(QStringList, arguments);
    WriteFile("in.csv", Header + "A,u,p\r\n");
    const QByteArray pipe = QFile::encodeName(Path("vault.key"));
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    // A reader waits for a writer to open the pipe: the command must not even open it, which would let the reader go.
    std::atomic<bool> readerWentOn{false};
    std::thread reader([&] {
        const int fd = ::open(pipe.constData(), O_RDONLY | O_CLOEXEC);
        readerWentOn = true;
        if (fd >= 0)
            ::close(fd);
    });
    const auto letTheReaderGo = qScopeGuard([&] {
        const int writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        reader.join();
        if (writer >= 0)
            ::close(writer);
    });
    QTest::qWait(50); // the reader is in its open
    const TRun run = Run(arguments, "old\nnew\nnew\n");
    QVERIFY(!readerWentOn);
    QCOMPARE(run.ExitCode, 3);
    QVERIFY2(run.Err.contains("vault.key is no regular file"), run.Err.constData());
    QVERIFY2(!run.Err.contains("password"), run.Err.constData()); // nothing asked
    struct stat status {};
    QVERIFY(::stat(QFile::encodeName(Path("vault.key")).constData(), &status) == 0 && S_ISFIFO(status.st_mode));
}

// A SIGTERM that the caller holds back (blocked before the command started, and waiting) is the caller's to let
// through: the command must not take it for its own end and say so, and it does its work.
void TestCli::signalTheCallerHoldsBackIsNoEndOfTheCommand()
{
    Import(Header + "A,u,p\r\n", "old");
    QProcess process;
    process.setWorkingDirectory(FDir->path());
    process.setChildProcessModifier([] {
        sigset_t held;
        sigemptyset(&held);
        sigaddset(&held, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &held, nullptr);
        ::raise(SIGTERM);
    });
    process.start(QStringLiteral(TRESORIX_CLI), {"passwd", "vault.key"});
    process.write("old\nnew\nnew\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, err.constData());
    QVERIFY2(!err.contains("signal"), err.constData());
    QCOMPARE(Run({"check", "vault.key"}, "new\n").ExitCode, 0);
}

// Ctrl-Z at a password prompt gives the shell back its terminal; after fg the prompt is shown again and what is typed
// still does not show.
void TestCli::promptTakenUpAfterAStopStillHidesThePassword_data()
{
    QTest::addColumn<bool>("viaBackground");
    QTest::newRow("Ctrl-Z, fg") << false;
    // In the background the terminal is the shell's: what the user types there shows, until the tool wants to read.
    QTest::newRow("Ctrl-Z, bg, a command in the shell, fg") << true;
}

void TestCli::promptTakenUpAfterAStopStillHidesThePassword()
{
    QFETCH(bool, viaBackground);
    Import(AwkwardCsv, "secret");
    TShellOnTerminal shell(FDir->path());
    QVERIFY(shell.Started());
    shell.Type(QByteArrayLiteral(TRESORIX_CLI) + " check vault.key\n");
    QVERIFY(shell.Shows("Master password: "));
    shell.Type("\x1a");
    QVERIFY(shell.Shows("Stopped"));
    if (viaBackground) {
        shell.Type("bg\n");
        // Stopped again by its read from the background; the shell tells at its next prompt.
        for (int tries = 0; tries < 40 && !shell.Shows("Stopped", 2, std::chrono::milliseconds(500)); ++tries)
            shell.Type("\n");
        QVERIFY2(shell.Shows("Stopped", 2), shell.Screen().constData());
        QCOMPARE(shell.Screen().count("Master password: "), 1);
        shell.Type("echo shown-as-typed\n");
        QVERIFY2(shell.Shows("shown-as-typed", 2), shell.Screen().constData()); // the line typed, and its output
    }
    shell.Type("fg; echo \"ended with $?\"\n");
    QVERIFY2(shell.Shows("Master password: ", 2), shell.Screen().constData());
    shell.Type("secret\n");
    QVERIFY2(shell.Shows("ended with 0"), shell.Screen().constData());
    QVERIFY2(!shell.Screen().contains("secret"), shell.Screen().constData());
}

// The terminal keeps 4095 bytes of a line and drops the rest: a longer password, pasted, would be cut short without a
// word, and a new master password would be one that the user never gave.
void TestCli::passwordTooLongForTheTerminalIsRefused()
{
    WriteFile("in.csv", Header + "A,u,p\r\n");
    TShellOnTerminal shell(FDir->path());
    QVERIFY(shell.Started());
    shell.Type(QByteArrayLiteral(TRESORIX_CLI) + " import in.csv vault.key; echo \"ended with $?\"\n");
    QVERIFY(shell.Shows("New master password: "));
    shell.Type(QByteArray(5000, 'p') + "\n");
    QVERIFY2(shell.Shows("ended with 2"), shell.Screen().constData());
    QVERIFY2(shell.Screen().contains("too long for the terminal"), shell.Screen().constData());
    QVERIFY(!QFile::exists(Path("vault.key")));
}

// A folder the user may write but not read (mode 0300) takes the new file but cannot be opened to sync it: the change
// is made, and the tool says so. Root runs the tool as nobody, to whom the folder's mode applies.
void TestCli::passwdInAFolderThatCannotBeRead()
{
    Import(AwkwardCsv, "old");
    QVERIFY(QDir(FDir->path()).mkpath("wx"));
    QVERIFY(QFile::rename(Path("vault.key"), Path("wx/vault.key")));
    QString program = QStringLiteral(TRESORIX_CLI);
    QStringList arguments{"passwd", "wx/vault.key"};
    if (!Nobody::RunAsNobody(program, arguments))
        QSKIP("root needs setpriv to act as another user");
    if (::geteuid() == 0) {
        for (const char* name : {"wx", "wx/vault.key"})
            QCOMPARE(::chown(QFile::encodeName(Path(name)).constData(), Nobody::Id, Nobody::Id), 0);
        QCOMPARE(::chmod(QFile::encodeName(FDir->path()).constData(), 0711), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(Path("wx")).constData(), 0300), 0);
    auto readable = qScopeGuard([this] { ::chmod(QFile::encodeName(Path("wx")).constData(), 0700); });

    QProcess process;
    process.setWorkingDirectory(FDir->path());
    process.start(program, arguments);
    process.write("old\nnew\nnew\n");
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(30000));
    readable.dismiss();
    QCOMPARE(::chmod(QFile::encodeName(Path("wx")).constData(), 0700), 0);
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    QCOMPARE(Run({"check", "wx/vault.key"}, "new\n").ExitCode, 0);
    QCOMPARE(QDir(Path("wx")).entryList(QDir::Files | QDir::Hidden), QStringList{"vault.key"});
}

void TestCli::passwdRefuses_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("wrong current password") << QByteArray("wrong\nnew\nnew\n") << 1;
    QTest::newRow("repetition differs") << QByteArray("old\nnew\nNew\n") << 2;
    QTest::newRow("input ends early") << QByteArray("old\nnew\n") << 2;
    QTest::newRow("new one empty") << QByteArray("old\n\n\n") << 2;
}

void TestCli::passwdRefuses()
{
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    const QByteArray before = Import(AwkwardCsv, "old");
    QCOMPARE(Run({"passwd", "vault.key"}, input).ExitCode, exitCode);
    QCOMPARE(KeyFile::Read(Path("vault.key")), before);
}

void TestCli::fullDiskKeepsTheKeyFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("import --force") << QStringList{"import", "in.csv", "vault.key", "--force"}
                                    << QByteArray("new\nnew\n");
    QTest::newRow("passwd") << QStringList{"passwd", "vault.key"} << QByteArray("old\nnew\nnew\n");
}

// A small key file is written far below any write buffer: the failure must still be seen, and the old file stay.
void TestCli::fullDiskKeepsTheKeyFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    const QByteArray before = Import(AwkwardCsv, "old");
    const TRun run = Run(arguments, input, 16);
    QCOMPARE(run.ExitCode, 3);
    QVERIFY(run.Err.contains("cannot write"));
    QCOMPARE(KeyFile::Read(Path("vault.key")), before);
    QCOMPARE(QDir(FDir->path()).entryList({"vault.key*", ".vault.key*"}, QDir::Files | QDir::Hidden),
             QStringList{"vault.key"});
}

void TestCli::passwordsOutsideTheCodePageAreRefused()
{
    WriteFile("in.csv", Header);
    const TRun run = Run({"import", "in.csv", "new.key"}, "\xd0\x96\n\xd0\x96\n");
    QCOMPARE(run.ExitCode, 2);
    QVERIFY(run.Err.contains("code page 1252"));
    QVERIFY(!QFile::exists(Path("new.key")));
}

// What the tool wrote before protected key files existed, for the same input: a compatible key file is the vault
// image, byte for byte, from import and from passwd alike.
void TestCli::compatibleKeyFilesAreAsBefore()
{
    QCOMPARE(Import(AwkwardCsv, "p\xc3\xa4ss").toHex(),
             QByteArray("d448aa39272a72eaa04571b9775d47092aaa7211c8101c1d89127103850a53528c1a517390041c7dee1f1a1e810072"
                        "32851d1872e7723894971671f0c406011fe78cacd09c723e118d1f71118a1d12"));
    QCOMPARE(Run({"passwd", "vault.key"}, "p\xc3\xa4ss\nneu\nneu\n").ExitCode, 0);
    QCOMPARE(KeyFile::Read(Path("vault.key")).toHex(),
             QByteArray("554eb72cb63764ef2a5377a7f65b5a1cbbb7641442061a0308146c1614174557060c576d110201687f020c1b0b1674"
                        "2c041b0567766f2e911d0077ee45001c0a7691bad51664380f0c196c041b0004"));
}

void TestCli::protectedRoundTrip()
{
    WriteFile("in.csv", AwkwardCsv);
    QCOMPARE(Run({"import", "in.csv", "vault.tkey", "--protected"}, "pw\npw\n").ExitCode, 0);
    QVERIFY(SealedImage::IsSealed(KeyFile::Read(Path("vault.tkey"))));
    TRun run = Run({"export", "vault.tkey"}, "pw\n");
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.Out, AwkwardCsv);

    // A wrong password is one answer, even with --unchecked: nothing is printed.
    run = Run({"export", "vault.tkey", "--unchecked"}, "px\n");
    QCOMPARE(run.ExitCode, 1);
    QVERIFY(run.Out.isEmpty());
    QVERIFY(run.Err.contains("does not open"));

    // passwd keeps the format.
    QCOMPARE(Run({"passwd", "vault.tkey"}, "pw\nneu\nneu\n").ExitCode, 0);
    QVERIFY(SealedImage::IsSealed(KeyFile::Read(Path("vault.tkey"))));
    QCOMPARE(Run({"export", "vault.tkey"}, "neu\n").Out, AwkwardCsv);
}

// protect and unprotect rewrite the file in place under the same password; back in the compatible format it is the
// same image as before, byte for byte.
void TestCli::protectAndUnprotect()
{
    const QByteArray compatible = Import(AwkwardCsv, "pw");
    TRun run = Run({"protect", "vault.key"}, "pw\n");
    QCOMPARE(run.ExitCode, 0);
    QVERIFY(run.Out.isEmpty());
    const QByteArray sealed = KeyFile::Read(Path("vault.key"));
    QVERIFY(SealedImage::IsSealed(sealed));
    QVERIFY(!sealed.contains(compatible.mid(20, 20)));
    QCOMPARE(Run({"export", "vault.key"}, "pw\n").Out, AwkwardCsv);

    QCOMPARE(Run({"unprotect", "vault.key"}, "px\n").ExitCode, 1);
    QCOMPARE(KeyFile::Read(Path("vault.key")), sealed);
    QCOMPARE(Run({"unprotect", "vault.key"}, "pw\n").ExitCode, 0);
    QCOMPARE(KeyFile::Read(Path("vault.key")), compatible);
}

void TestCli::damagedProtectedKeyFilesPrintNothing_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("value"); // -1: the byte with its bits flipped
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("a byte of the magic") << 3 << -1 << QByteArray("does not open");
    QTest::newRow("a byte of the salt") << 20 << -1 << QByteArray("does not open");
    QTest::newRow("a byte of the body") << 70 << -1 << QByteArray("does not open");
    QTest::newRow("the last byte of the tag") << -1 << -1 << QByteArray("does not open");
    QTest::newRow("an unknown version") << 8 << 2 << QByteArray("version 2 of the protected format is unknown");
    QTest::newRow("a cost beyond the limits") << 16 << 0x40 << QByteArray("outside what is accepted");
}

// Made at the cheapest cost, so that the tool spends no time on the key.
void TestCli::damagedProtectedKeyFilesPrintNothing()
{
    QFETCH(int, at);
    QFETCH(int, value);
    QFETCH(QByteArray, message);
    TListItems list;
    TScriptedVaultHost host;
    TVault vault(list, host);
    Fill(list, {"Mail", "anna", "x7"});
    vault.SetMasterPassword("pw");
    QByteArray content = SealedImage::Seal(vault.BuildVaultImage(), "pw", {1, 8});
    const qsizetype position = at < 0 ? content.size() - 1 : at;
    content[position] = static_cast<char>(value < 0 ? content[position] ^ 0xff : value);
    WriteFile("damaged.tkey", content);
    for (const char* command : {"export", "check"}) {
        const TRun run = Run({command, "damaged.tkey"}, "pw\n");
        QCOMPARE(run.ExitCode, 1);
        QVERIFY(run.Out.isEmpty());
        QVERIFY2(run.Err.contains(message), run.Err.constData());
    }
}

void TestCli::generate_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("length");

    QTest::newRow("20 unless told") << QStringList{"generate"} << 0 << 20;
    QTest::newRow("length given") << QStringList{"generate", "--length", "64"} << 0 << 64;
    QTest::newRow("shortest") << QStringList{"generate", "--length=4"} << 0 << 4;
    QTest::newRow("too short") << QStringList{"generate", "--length", "3"} << 2 << 0;
    QTest::newRow("too long") << QStringList{"generate", "--length", "4097"} << 2 << 0;
    QTest::newRow("not a number") << QStringList{"generate", "--length", "20x"} << 2 << 0;
    QTest::newRow("an argument too many") << QStringList{"generate", "20"} << 2 << 0;
}

void TestCli::generate()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(int, length);
    const TRun run = Run(arguments);
    QCOMPARE(run.ExitCode, exitCode);
    if (exitCode != 0) {
        QVERIFY(run.Out.isEmpty());
        QVERIFY(!run.Err.isEmpty());
        return;
    }
    QVERIFY(run.Out.endsWith('\n'));
    const QByteArray password = run.Out.chopped(1);
    QCOMPARE(password.size(), length);
    for (char c : password)
        QVERIFY(PasswordGenerator::Alphabet().contains(c));
    QVERIFY(Run(arguments).Out != run.Out);
}

void TestCli::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Exit status");
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("tresorix-cli 0.1");
    QTest::newRow("command help") << QStringList{"export", "--help"} << 0 << QByteArray("--unchecked");
    QTest::newRow("import's help") << QStringList{"import", "--help"} << 0 << QByteArray("--protected");
    QTest::newRow("protect's help") << QStringList{"protect", "--help"} << 0 << QByteArray("passwd");
    QTest::newRow("protect without a file") << QStringList{"protect"} << 2 << QByteArray();
    QTest::newRow("nothing") << QStringList{} << 2 << QByteArray();
    QTest::newRow("unknown command") << QStringList{"open"} << 2 << QByteArray();
    QTest::newRow("missing argument") << QStringList{"check"} << 2 << QByteArray();
    QTest::newRow("unknown option") << QStringList{"check", "a.key", "--frob"} << 2 << QByteArray();
    QTest::newRow("unknown format") << QStringList{"export", "a.key", "--format", "xml"} << 2 << QByteArray();
}

void TestCli::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    const TRun run = Run(arguments);
    QCOMPARE(run.ExitCode, exitCode);
    QVERIFY(run.Out.contains(output));
    if (exitCode != 0)
        QVERIFY(!run.Err.isEmpty());
}

QTEST_GUILESS_MAIN(TestCli)
#include "TestCli.moc"
