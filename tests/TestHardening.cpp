#include "Hardening.h"
#include "Nobody.h"
#include "SecureMemory.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The VmFlags of the mapping that holds an address, as the kernel reports them.
QByteArrayList VmFlagsAt(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    const auto at = reinterpret_cast<quintptr>(address);
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.startsWith("VmFlags")) {
            bool ok1 = false, ok2 = false;
            const quintptr begin = line.left(dash).toULongLong(&ok1, 16);
            const quintptr end = line.mid(dash + 1, space - dash - 1).toULongLong(&ok2, 16);
            if (ok1 && ok2)
                inside = at >= begin && at < end;
        }
        if (inside && line.startsWith("VmFlags:"))
            return line.mid(8).simplified().split(' ');
    }
    return {};
}

// Whether this machine lets the process lock a little memory at all (some refuse every mlock).
bool CanLockMemory()
{
    constexpr std::size_t size = 4 * 64 * 1024;
    void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return false;
    const bool locked = ::syscall(SYS_mlock, pages, size) == 0; // past a sanitizer's stand-in
    ::munmap(pages, size);
    return locked;
}

} // namespace

// Secrets stay in the process: no core dumps, no readers of its memory, and the secret buffers locked in RAM and left
// out of dumps.
class TestHardening : public QObject {
    Q_OBJECT

private slots:
    void hardenedProcessIsNotDumpable();
    void secretsAreLockedAndLeftOutOfDumps();
    void startedProgramsAreHardened_data();
    void startedProgramsAreHardened();
};

void TestHardening::hardenedProcessIsNotDumpable()
{
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        HardenProcess();
        struct rlimit core {};
        ::getrlimit(RLIMIT_CORE, &core);
        const bool hardened = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        ::_exit(hardened ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestHardening::secretsAreLockedAndLeftOutOfDumps()
{
    TSecretBytes small(QByteArrayView("a password"));
    TSecretBytes large(100000);
    for (const TSecretBytes* secret : {&small, &large}) {
        const QByteArrayList flags = VmFlagsAt(secret->Data());
        QVERIFY2(flags.contains("dd"), flags.join(' ').constData()); // not dumped
        if (CanLockMemory())
            QVERIFY2(flags.contains("lo"), flags.join(' ').constData()); // locked in RAM
        QCOMPARE(SecureMemory::Protected(secret->Data()), flags.contains("lo"));
    }
    // Given back zeroed: the same block comes back holding nothing.
    const char* where = small.Data();
    small.Clear();
    TSecretBytes again(10);
    QCOMPARE(again.Data(), where);
    QCOMPARE(again.View(), QByteArrayView(QByteArray(10, '\0')));
    // So does a large one, kept for the next large block: still locked and left out of dumps.
    std::memset(large.Data(), 'x', static_cast<std::size_t>(large.Size()));
    const char* largeWhere = large.Data();
    const std::size_t inUse = SecureMemory::InUse();
    large.Clear();
    QVERIFY(SecureMemory::InUse() < inUse);
    TSecretBytes largeAgain(90000);
    QCOMPARE(largeAgain.Data(), largeWhere);
    QCOMPARE(largeAgain.View(), QByteArrayView(QByteArray(90000, '\0')));
    const QByteArrayList flags = VmFlagsAt(largeAgain.Data());
    QVERIFY2(flags.contains("dd"), flags.join(' ').constData());
    QCOMPARE(SecureMemory::Protected(largeAgain.Data()), flags.contains("lo"));
}

void TestHardening::startedProgramsAreHardened_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("tresorix-cli, waiting for a master password")
        << QStringLiteral(TRESORIX_CLI) << QStringList{"check", "vault.key"};
    QTest::newRow("tresorix, its window open") << QStringLiteral(TRESORIX_APP) << QStringList();
}

// A process that is not dumpable has its /proc files owned by root, whoever runs it: seen from a user that is not
// root. Root itself runs the program as nobody for the look.
void TestHardening::startedProgramsAreHardened()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ExeOther));
    QFile key(dir.filePath("vault.key"));
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write(QByteArray(18, 'x'));
    key.close();
    QVERIFY(key.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther));

    QProcess process;
    process.setWorkingDirectory(dir.path());
    if (!Nobody::RunAsNobody(program, arguments))
        QSKIP("root needs setpriv to look as another user");
    // Core dumps allowed as far as this user may allow them, so that the program's own limit shows.
    process.setChildProcessModifier([] {
        struct rlimit core {};
        ::getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = core.rlim_max = ::geteuid() == 0 ? RLIM_INFINITY : core.rlim_max;
        ::setrlimit(RLIMIT_CORE, &core);
    });
    process.start(program, arguments);
    QVERIFY(process.waitForStarted());
    const QString proc = QStringLiteral("/proc/%1").arg(process.processId());
    // Started, hardened, and waiting: the CLI for its password, the window for the user.
    QTest::qWait(1500);
    QCOMPARE(process.state(), QProcess::Running);

    QFile limits(proc + "/limits");
    QVERIFY(limits.open(QIODevice::ReadOnly));
    QByteArray coreLine;
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (line.startsWith("Max core file size"))
            coreLine = line.simplified();
    }
    QCOMPARE(coreLine.split(' ').mid(4, 2), QByteArrayList({"0", "0"}));
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(proc + "/status").constData(), &status), 0);
    QCOMPARE(status.st_uid, uid_t(0)); // not dumpable
    // A write beyond a file size limit fails and is reported instead of ending the program.
    QFile statusFile(proc + "/status");
    QVERIFY(statusFile.open(QIODevice::ReadOnly));
    quint64 ignored = 0;
    for (const QByteArray& line : statusFile.readAll().split('\n')) {
        if (line.startsWith("SigIgn:"))
            ignored = line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    QVERIFY(ignored & (quint64(1) << (SIGXFSZ - 1)));

    process.kill();
    process.waitForFinished();
}

QTEST_GUILESS_MAIN(TestHardening)
#include "TestHardening.moc"
