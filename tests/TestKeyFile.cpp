#include "BurnString.h"
#include "FileSizeLimit.h"
#include "InodeFlags.h"
#include "KeyFile.h"
#include "LockFile.h"
#include "MemoryScan.h"
#include "Nobody.h"
#include "ProcessEnd.h"
#include "Raises.h"
#include "mysysutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray AllBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 512; ++i)
        bytes.append(static_cast<char>(i));
    return bytes;
}

mode_t ModeOf(const QString& path)
{
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 0777;
}

QByteArray Content(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The names given to files in a folder (made, or moved there) while the watch lasts.
class TNamesGiven {
public:
    explicit TNamesGiven(const QString& folder)
        : FWatch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (FWatch >= 0 &&
            ::inotify_add_watch(FWatch, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO) < 0) {
            ::close(FWatch);
            FWatch = -1;
        }
    }
    ~TNamesGiven()
    {
        if (FWatch >= 0)
            ::close(FWatch);
    }
    TNamesGiven(const TNamesGiven&) = delete;
    TNamesGiven& operator=(const TNamesGiven&) = delete;

    bool Watching() const { return FWatch >= 0; }

    QList<QByteArray> Seen() const
    {
        QList<QByteArray> names;
        alignas(inotify_event) char events[4096];
        for (ssize_t size; (size = ::read(FWatch, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                names << QByteArray(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int FWatch;
};

} // namespace

class TestKeyFile : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
    }
    void writesAndReadsEveryByte();
    void ownerOnly();
    void readErrors_data();
    void readErrors();
    void writeErrorsCreateNothing();
    void failedWriteKeepsTheOldFile_data();
    void failedWriteKeepsTheOldFile();
    void writeCutShortByTheProcessEndLeavesNothing();
    void fileThatCannotBeReplacedKeepsItsPlace();
    void newFileAppearsOnlyUnderItsName_data();
    void newFileAppearsOnlyUnderItsName();
    void longNamesAreReplacedToo_data();
    void longNamesAreReplacedToo();
    void symbolicLinksWriteTheirTarget_data();
    void symbolicLinksWriteTheirTarget();
    void circleOfLinksIsRefused();
    void sizeLimit_data();
    void sizeLimit();
    void writeBeyondTheLimitIsRefused();
    void anotherFileIsNotTheSeenOne();
    void aPipeInTheFilesPlaceIsNotWaitedFor_data();
    void aPipeInTheFilesPlaceIsNotWaitedFor();
    void pipesAreReadWhereAsked();
    void readThatOutgrowsItsBufferLeavesNoCopy();
    void runsThatLockAtOnceKeepEveryList_data();
    void runsThatLockAtOnceKeepEveryList();
    void writtenBesideReplacesNothing();
    void fileThatMustBeNewKeepsAnExistingOne();
    void fileThatMustBeNewKeepsOneMadeDuringTheWrite();
    void endingSignalDuringAWriteWaitsForIt();

private:
    QString Path(const QString& name) const { return FDir->filePath(name); }
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestKeyFile::writesAndReadsEveryByte()
{
    KeyFile::Write(Path("a.key"), AllBytes());
    QCOMPARE(Content(Path("a.key")), AllBytes());
    QCOMPARE(KeyFile::Read(Path("a.key")), AllBytes());

    KeyFile::Write(Path("a.key"), "short");
    QCOMPARE(KeyFile::Read(Path("a.key")), QByteArray("short"));
    KeyFile::Write(Path("empty.key"), QByteArray());
    QCOMPARE(KeyFile::Read(Path("empty.key")), QByteArray());
}

void TestKeyFile::ownerOnly()
{
    KeyFile::Write(Path("new.key"), "x");
    QCOMPARE(ModeOf(Path("new.key")), mode_t(0600));

    QFile open(Path("open.key"));
    QVERIFY(open.open(QIODevice::WriteOnly));
    open.close();
    QVERIFY(open.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    KeyFile::Write(Path("open.key"), "x");
    QCOMPARE(ModeOf(Path("open.key")), mode_t(0600));

    // Root rewriting another user's key file leaves it theirs: a new file of root's would lock them out of their list.
    if (::geteuid() != 0)
        return;
    const QByteArray path = QFile::encodeName(Path("open.key"));
    QVERIFY(::chown(path.constData(), Nobody::Id, Nobody::Id) == 0);
    KeyFile::Write(Path("open.key"), "y");
    struct stat status {};
    QVERIFY(::stat(path.constData(), &status) == 0);
    QCOMPARE(status.st_uid, Nobody::Id);
    QCOMPARE(status.st_gid, gid_t(Nobody::Id));
    QCOMPARE(ModeOf(Path("open.key")), mode_t(0600));
    QCOMPARE(Content(Path("open.key")), QByteArray("y"));
}

void TestKeyFile::readErrors_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    QTest::newRow("missing file") << "none.key"
                                  << "Datei nicht gefunden";
    QTest::newRow("missing folder") << "no/such/folder.key"
                                    << "Pfad nicht gefunden";
    QTest::newRow("a folder") << "folder"
                              << "Zugriff verweigert";
    QTest::newRow("empty name") << ""
                                << "Datei nicht gefunden";
}

void TestKeyFile::readErrors()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QVERIFY(QDir(FDir->path()).mkpath("folder"));
    QCOMPARE(RaisedMessage<EInOutError>([&] { KeyFile::Read(name.isEmpty() ? QString() : Path(name)); }), message);
}

void TestKeyFile::writeErrorsCreateNothing()
{
    QCOMPARE(RaisedMessage<EInOutError>([&] { KeyFile::Write(Path("no/such/folder.key"), "x"); }),
             QStringLiteral("Pfad nicht gefunden"));
    QVERIFY(QDir(FDir->path()).mkpath("folder/inner"));
    QCOMPARE(RaisedMessage<EInOutError>([&] { KeyFile::Write(Path("folder"), "x"); }),
             QStringLiteral("Zugriff verweigert"));
    QVERIFY(QFileInfo(Path("folder/inner")).isDir());
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files), QStringList());
}

void TestKeyFile::failedWriteKeepsTheOldFile_data()
{
    QTest::addColumn<int>("size");
    // Most vaults are far smaller than any write buffer: a failure must not wait for a flush that nobody checks.
    QTest::newRow("a small image") << 40;
    QTest::newRow("a large image") << 100000;
}

// A file size limit makes the write fail half-way, as a full disk does, also for root: the old key file must stay as
// it was, and no new file may be left beside it.
void TestKeyFile::failedWriteKeepsTheOldFile()
{
    QFETCH(int, size);
    KeyFile::Write(Path("old.key"), "the old image");
    bool failed = false;
    {
        TFileSizeLimit limit(20);
        QVERIFY(limit.Set());
        try {
            KeyFile::Write(Path("old.key"), QByteArray(size, 'n'));
        } catch (const EInOutError& error) {
            failed = true;
            QCOMPARE(error.Message(), QStringLiteral("Disk voll"));
        }
    }
    QVERIFY(failed);
    QCOMPARE(Content(Path("old.key")), QByteArray("the old image"));
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.key"});
}

// A process that ends in the middle of a write (killed, crashed, or here ended by the file size limit's signal) leaves
// the old file as it was and no copy of the new image beside it.
void TestKeyFile::writeCutShortByTheProcessEndLeavesNothing()
{
    if (!ProcessEnd::UnnamedFilesIn(FDir->path()))
        QSKIP("the file system here makes no files without a name");
    KeyFile::Write(Path("old.key"), "the old image");
    QCOMPARE(ProcessEnd::SignalEndingWrite(4096, [&] { KeyFile::Write(Path("old.key"), QByteArray(100000, 'n')); }),
             SIGXFSZ);
    QCOMPARE(Content(Path("old.key")), QByteArray("the old image"));
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"old.key"});
}

// A file that may not be replaced (here an immutable one, which stops root too) makes the last step of a save fail,
// the rename over it: the failure must be told, the old file must stay as it was, and the new one must not stay
// beside it under the name it had for the rename.
void TestKeyFile::fileThatCannotBeReplacedKeepsItsPlace()
{
    KeyFile::Write(Path("old.key"), "the old image");
    {
        TImmutableFile immutable(Path("old.key"));
        if (!immutable.Possible())
            QSKIP("this user cannot make a file immutable here");
        QCOMPARE(RaisedMessage<EInOutError>([&] { KeyFile::Write(Path("old.key"), "the new image"); }),
                 QStringLiteral("Zugriff verweigert"));
    }
    QCOMPARE(Content(Path("old.key")), QByteArray("the old image"));
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"old.key"});
}

void TestKeyFile::newFileAppearsOnlyUnderItsName_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("a key file") << "new.key";
    // Where the lock file lies, the next start looks for it: a kill must not leave the list under any other name.
    QTest::newRow("the lock file") << TLockFile::FileName;
}

// Names the folder sees given to files while the write runs: a second name, even for a moment, is a copy of the list
// that a kill at that moment leaves where nobody looks for it.
void TestKeyFile::newFileAppearsOnlyUnderItsName()
{
    QFETCH(QString, name);
    if (!ProcessEnd::UnnamedFilesIn(FDir->path()))
        QSKIP("the file system here makes no files without a name");
    TNamesGiven names(FDir->path());
    QVERIFY(names.Watching());
    if (name == TLockFile::FileName) {
        const auto back = qScopeGuard([previous = QDir::currentPath()] { QDir::setCurrent(previous); });
        QVERIFY(QDir::setCurrent(FDir->path()));
        TLockFile lockFile;
        lockFile.Write("the locked list");
        lockFile.Release();
    } else {
        KeyFile::Write(Path(name), "the new list");
    }
    QCOMPARE(names.Seen(), QList<QByteArray>{QFile::encodeName(name)});
}

void TestKeyFile::longNamesAreReplacedToo_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("249 bytes") << QString(245, u'a') + ".key";
    QTest::newRow("255 bytes") << QString(251, u'a') + ".key";
    QTest::newRow("255 bytes in two-byte characters, cut inside one") << "a" + QString(127, u'\u00e4');
}

// The new file's name for the moment before it replaces the old one is the old name and 7 bytes more, cut short where
// the folder takes no name that long; a name cut inside a character would be no name in the user's character set.
void TestKeyFile::longNamesAreReplacedToo()
{
    QFETCH(QString, name);
    QCOMPARE(QFile::encodeName(name).size() > 248, true);
    KeyFile::Write(Path(name), "the old list");
    TNamesGiven names(FDir->path());
    QVERIFY(names.Watching());
    KeyFile::Write(Path(name), "the new list");
    QCOMPARE(Content(Path(name)), QByteArray("the new list"));
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{name});
    const QList<QByteArray> seen = names.Seen();
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen.last(), QFile::encodeName(name));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString temporary = utf8(seen.first());
    QVERIFY2(!utf8.hasError(), seen.first().constData());
    QVERIFY2(temporary.startsWith(name.left(name.size() - 8)), seen.first().constData());
}

// A key file kept elsewhere under a link (a synced folder) is written where it lies, at the end of however many links
// lead there, as reading finds it; the links stay links.
void TestKeyFile::symbolicLinksWriteTheirTarget_data()
{
    QTest::addColumn<QStringList>("links"); // "NAME TARGET", made in this order, the target as the link holds it
    QTest::addColumn<QString>("written");   // the name written to
    QTest::addColumn<QString>("lies");      // where the bytes are to land

    QTest::newRow("one link") << QStringList{"vault.key synced/vault.key"} << "vault.key"
                              << "synced/vault.key";
    QTest::newRow("links on links, relative, through other folders")
        << QStringList{"vault.key hop/middle.key", "hop/middle.key ../synced/vault.key"} << "vault.key"
        << "synced/vault.key";
    QTest::newRow("a link to a file not there yet") << QStringList{"vault.key synced/new.key"} << "vault.key"
                                                    << "synced/new.key";
    QTest::newRow("links on links to a file not there yet")
        << QStringList{"vault.key hop/middle.key", "hop/middle.key ../synced/new.key"} << "vault.key"
        << "synced/new.key";
    // The system reads "..", in a link's text, from the folder the link really lies in.
    QTest::newRow("a link in a folder reached by a link, up and over")
        << QStringList{"alias real/sub", "alias/inner.key ../../synced/vault.key", "vault.key alias/inner.key"}
        << "vault.key"
        << "synced/vault.key";
    QTest::newRow("a link in a folder reached by a link, to a file not there yet")
        << QStringList{"alias real/sub", "alias/inner.key ../data/new.key", "vault.key alias/inner.key"} << "vault.key"
        << "real/data/new.key";
    QTest::newRow("\"..\" in the name, after a link to a folder")
        << QStringList{"alias real/sub"} << "alias/../data/up.key"
        << "real/data/up.key";
}

void TestKeyFile::symbolicLinksWriteTheirTarget()
{
    QFETCH(QStringList, links);
    QFETCH(QString, written);
    QFETCH(QString, lies);
    QVERIFY(QDir(FDir->path()).mkpath("synced"));
    QVERIFY(QDir(FDir->path()).mkpath("hop"));
    QVERIFY(QDir(FDir->path()).mkpath("real/sub"));
    QVERIFY(QDir(FDir->path()).mkpath("real/data"));
    KeyFile::Write(Path("synced/vault.key"), "old");
    for (const QString& link : links) {
        const QStringList parts = link.split(u' ');
        QCOMPARE(::symlink(QFile::encodeName(parts[1]).constData(), QFile::encodeName(Path(parts[0])).constData()), 0);
    }

    KeyFile::Write(Path(written), "new");
    for (const QString& link : links)
        QVERIFY(QFileInfo(Path(link.split(u' ')[0])).isSymLink());
    QCOMPARE(Content(Path(lies)), QByteArray("new"));
    QCOMPARE(KeyFile::Read(Path(written)), QByteArray("new"));
}

// Links that lead round in a circle lead nowhere: the write is refused and the links stay.
void TestKeyFile::circleOfLinksIsRefused()
{
    QCOMPARE(::symlink("other.key", QFile::encodeName(Path("vault.key")).constData()), 0);
    QCOMPARE(::symlink("vault.key", QFile::encodeName(Path("other.key")).constData()), 0);
    const QString message = RaisedMessage<EInOutError>([&] { KeyFile::Write(Path("vault.key"), "new"); });
    QCOMPARE(message, RaisedMessage<EInOutError>([&] { KeyFile::Read(Path("vault.key")); }));
    QVERIFY(QFileInfo(Path("vault.key")).isSymLink());
    QVERIFY(QFileInfo(Path("other.key")).isSymLink());
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{"other.key", "vault.key"}));
}

// A file is read only up to the largest a vault can be: a larger one, say a disk image chosen by mistake, is refused
// before it takes the memory, and the window keeps its list.
void TestKeyFile::sizeLimit_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QString>("message");
    QTest::newRow("the largest") << KeyFile::MaxSize << QString();
    QTest::newRow("one byte more") << KeyFile::MaxSize + 1 << QStringLiteral("Datei größer als 64 MiB");
    QTest::newRow("a gigabyte") << (qsizetype(1) << 30) << QStringLiteral("Datei größer als 64 MiB");
}

void TestKeyFile::sizeLimit()
{
    QFETCH(qsizetype, size);
    QFETCH(QString, message);
    QFile file(Path("large.key"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size)); // sparse: no disk taken
    file.close();
    for (const KeyFile::TAccept accept : {KeyFile::TAccept::FilesOnly, KeyFile::TAccept::PipesToo}) {
        if (message.isEmpty())
            QCOMPARE(KeyFile::Read(Path("large.key"), accept).size(), size);
        else
            QCOMPARE(RaisedMessage<EInOutError>([&] { KeyFile::Read(Path("large.key"), accept); }), message);
    }
}

// What no read would take back is not written either: a list locked away into a lock file that cannot be read would be
// lost. The old file stays as it was.
void TestKeyFile::writeBeyondTheLimitIsRefused()
{
    KeyFile::Write(Path("old.key"), "the old image");
    QCOMPARE(
        RaisedMessage<EInOutError>([&] { KeyFile::Write(Path("old.key"), QByteArray(KeyFile::MaxSize + 1, 'n')); }),
        QStringLiteral("Datei größer als 64 MiB"));
    QCOMPARE(Content(Path("old.key")), QByteArray("the old image"));
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"old.key"});
}

// The file seen is replaced by another writer; its inode number is then free and may go to any new file. A save to
// that other file, which this window never saw, asks nothing.
void TestKeyFile::anotherFileIsNotTheSeenOne()
{
    const QString seen = Path("seen.key");
    KeyFile::Write(seen, "mine");
    const std::optional<KeyFile::TStamp> stamp = KeyFile::StampOf(seen, QByteArray("mine"));
    QVERIFY(stamp);
    KeyFile::Write(seen, "another window's"); // a new file takes the name, the old number is free
    const QString other = Path("other.key");
    KeyFile::Write(other, "something else");
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(other).constData(), &status), 0);
    if (status.st_ino != stamp->Inode)
        QSKIP("the file system gave the new file another number");
    QVERIFY(!KeyFile::ChangedSince(*stamp, other));
}

namespace {

// Whether the call waits on the pipe: if it has not come back after a while, both ends of the pipe are opened, which
// lets go a reader that waits for a writer and a writer that waits for a reader, and the test sees that it waited.
bool WaitedOnThePipe(const QString& pipe, const std::function<void()>& call)
{
    std::atomic<bool> back{false};
    std::atomic<bool> waited{false};
    std::thread rescuer([&] {
        for (int i = 0; i < 50 && !back; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (back)
            return;
        waited = true;
        const QByteArray name = QFile::encodeName(pipe);
        const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
        const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
        while (!back)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const int fd : {reader, writer}) {
            if (fd >= 0)
                ::close(fd);
        }
    });
    call();
    back = true;
    rescuer.join();
    return waited;
}

} // namespace

// A pipe picked in the Open dialog, or lying where the lock file goes, must not hang the window, which could neither
// lock nor save its list meanwhile: it is refused at once, and nothing is written into it.
void TestKeyFile::aPipeInTheFilesPlaceIsNotWaitedFor_data()
{
    QTest::addColumn<std::function<void(const QString&)>>("look");
    QTest::addColumn<QString>("message");
    QTest::newRow("read") << std::function<void(const QString&)>([](const QString& path) { KeyFile::Read(path); })
                          << QStringLiteral("Keine gewöhnliche Datei");
    QTest::newRow("lock file held elsewhere")
        << std::function<void(const QString&)>([](const QString& path) { QVERIFY(!TLockFile::HeldElsewhere(path)); })
        << QStringLiteral("<no error>");
    QTest::newRow("wiped") << std::function<void(const QString&)>([](const QString& path) { WipeFile(1, path); })
                           << QStringLiteral("Keine gewöhnliche Datei");
    // Replaced, it would be gone: a regular file in a pipe's or a device's place (as root, in /dev/null's).
    QTest::newRow("written") << std::function<void(const QString&)>([](const QString& path) {
        KeyFile::Write(path, "the list");
    }) << QStringLiteral("Keine gewöhnliche Datei");
}

void TestKeyFile::aPipeInTheFilesPlaceIsNotWaitedFor()
{
    QFETCH(std::function<void(const QString&)>, look);
    QFETCH(QString, message);
    const QString pipe = Path(TLockFile::FileName);
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    QString raised;
    QVERIFY2(!WaitedOnThePipe(pipe, [&] { raised = RaisedMessage<EInOutError>([&] { look(pipe); }); }),
             "waited on the pipe");
    QCOMPARE(raised, message);
    struct stat status {};
    QVERIFY(::stat(QFile::encodeName(pipe).constData(), &status) == 0 && S_ISFIFO(status.st_mode));
}

// The command line tools read a pipe to its end: <(...) hands them one.
void TestKeyFile::pipesAreReadWhereAsked()
{
    const QString pipe = Path("pipe.key");
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    std::thread writer([&] {
        QFile end(pipe);
        if (end.open(QIODevice::WriteOnly))
            end.write(AllBytes());
    });
    const QByteArray content = KeyFile::Read(pipe, KeyFile::TAccept::PipesToo);
    writer.join();
    QCOMPARE(content, AllBytes());
}

// A pipe tells no size: its content is read into a buffer that grows as it fills. Each buffer given up held the start
// of a key file, which gives the master password away, and must be burnt.
void TestKeyFile::readThatOutgrowsItsBufferLeavesNoCopy()
{
    const QByteArray masked = MemoryScan::Masked("the start of a list read from a pipe");
    const QString pipe = Path("pipe.key");
    QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
    std::thread writer([&] {
        QByteArray image = masked + QByteArray(100000, 'x');
        MemoryScan::UnmaskInPlace(image.data(), masked.size());
        const int end = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_CLOEXEC);
        for (qsizetype written = 0; end >= 0 && written < image.size();) {
            const ssize_t n =
                ::write(end, image.constData() + written, static_cast<std::size_t>(image.size() - written));
            if (n <= 0)
                break;
            written += n;
        }
        if (end >= 0)
            ::close(end);
        BurnString(image);
    });
    QByteArray content = KeyFile::Read(pipe, KeyFile::TAccept::PipesToo);
    writer.join();
    QCOMPARE(content.size(), masked.size() + 100000);
    BurnString(content);
    QCOMPARE(MemoryScan::Find(masked), QList<QString>());
}

namespace {

// The content of every file in the folder.
QList<QByteArray> Contents(const QDir& folder)
{
    QList<QByteArray> contents;
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
        contents.append(KeyFile::Read(folder.absoluteFilePath(name)));
    return contents;
}

} // namespace

void TestKeyFile::runsThatLockAtOnceKeepEveryList_data()
{
    QTest::addColumn<bool>("earlier"); // an earlier run's lock file lies in the folder, held by none
    QTest::newRow("a folder without a lock file") << false;
    QTest::newRow("an earlier run's lock file in the folder") << true;
}

// Two runs lock, or end with their lists, at the same moment in one folder, as at a shutdown: each either holds the
// lock file with its own list or is told that the other holds it; no list is replaced, an earlier run's neither.
void TestKeyFile::runsThatLockAtOnceKeepEveryList()
{
    QFETCH(bool, earlier);
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(FDir->path()));
    QDir folder(FDir->path());
    for (int round = 0; round < 100; ++round) {
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden))
            QVERIFY(folder.remove(name));
        if (earlier)
            KeyFile::Write(TLockFile::FileName, QByteArray(64, 'E'));
        TLockFile runs[2];
        int errors[2] = {0, 0};
        std::atomic<int> ready{0};
        const auto run = [&](int i) {
            ++ready;
            while (ready < 2) {
            }
            try {
                runs[i].Write(QByteArray(64, i == 0 ? 'A' : 'B'));
            } catch (const EInOutError& error) {
                errors[i] = error.ErrorCode();
            }
        };
        std::thread first(run, 0), second(run, 1);
        first.join();
        second.join();
        const QList<QByteArray> contents = Contents(folder);
        for (int i = 0; i < 2; ++i) {
            const QByteArray list(64, i == 0 ? 'A' : 'B');
            if (errors[i] != 0) {
                QCOMPARE(errors[i], EBUSY); // the other one holds the lock file: wait, or write beside it
                QVERIFY(runs[1 - i].Held());
                continue;
            }
            QVERIFY(runs[i].Held());
            QCOMPARE(KeyFile::Read(runs[i].Path()), list);
        }
        if (earlier)
            QVERIFY2(contents.contains(QByteArray(64, 'E')), qPrintable(QStringLiteral("round %1").arg(round)));
    }
    QVERIFY(QDir::setCurrent(before));
}

// What is written beside the lock file takes a name that no file had, a half-written one none at all.
void TestKeyFile::writtenBesideReplacesNothing()
{
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(FDir->path()));
    const QString first = TLockFile::WriteBeside("first list");
    const QString second = TLockFile::WriteBeside("second list");
    QVERIFY(first != second);
    QVERIFY(QFileInfo(first).fileName().startsWith("temp-") && first.endsWith(".key"));
    QCOMPARE(KeyFile::Read(first), QByteArray("first list"));
    QCOMPARE(KeyFile::Read(second), QByteArray("second list"));
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden).size(), 2);
    QVERIFY(QDir::setCurrent(before));
}

// A write that must make a new file (an import without --force) keeps one that is there, also one that another writer
// made after the caller looked: nothing of the new image is left beside it.
void TestKeyFile::fileThatMustBeNewKeepsAnExistingOne()
{
    KeyFile::Write(Path("new.key"), "made", KeyFile::TExisting::Kept);
    QCOMPARE(Content(Path("new.key")), QByteArray("made"));
    QCOMPARE(
        RaisedMessage<EInOutError>([&] { KeyFile::Write(Path("new.key"), "made again", KeyFile::TExisting::Kept); }),
        RaisedMessage<EInOutError>([] { RaiseInOutError(EEXIST); }));
    QCOMPARE(Content(Path("new.key")), QByteArray("made"));
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"new.key"});
}

namespace {

// Whether the process has a file open in the folder: a write's new file, named or not yet.
bool WritesInto(pid_t process, const QString& folder)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(process);
    for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(fds + u'/' + fd).symLinkTarget().startsWith(folder + u'/'))
            return true;
    }
    return false;
}

} // namespace

// Another writer makes the file while the image is being written, after the write looked: the image must not take its
// place. A write that is done before the other writer comes proves nothing, and is skipped.
void TestKeyFile::fileThatMustBeNewKeepsOneMadeDuringTheWrite()
{
    std::atomic<bool> made{false};
    std::thread other([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!WritesInto(::getpid(), FDir->path()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const int fd = ::open(QFile::encodeName(Path("new.key")).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        made = fd >= 0 && ::write(fd, "theirs", 6) == 6;
        if (fd >= 0)
            ::close(fd);
    });
    QString raised;
    try {
        KeyFile::Write(Path("new.key"), QByteArray(48 * 1024 * 1024, 'n'), KeyFile::TExisting::Kept);
    } catch (const EInOutError& error) {
        raised = error.Message();
    }
    other.join();
    if (!made)
        QSKIP("the write was done before the other writer came");
    QCOMPARE(raised, RaisedMessage<EInOutError>([] { RaiseInOutError(EEXIST); }));
    QCOMPARE(Content(Path("new.key")), QByteArray("theirs"));
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"new.key"});
}

// Ctrl-C or SIGTERM in the middle of a write: where the new file has a name of its own from the start (FAT), ending
// there would leave that copy beside the old file. The signal waits: the write is done, then the process ends by it.
void TestKeyFile::endingSignalDuringAWriteWaitsForIt()
{
    KeyFile::Write(Path("old.key"), "the old image");
    const QByteArray image(48 * 1024 * 1024, 'n');
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        std::signal(SIGTERM, SIG_DFL);
        try {
            KeyFile::Write(Path("old.key"), image);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!WritesInto(child, FDir->path()) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    ::kill(child, SIGTERM);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        QSKIP("the write was done before the signal came");
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), SIGTERM);
    QCOMPARE(QFileInfo(Path("old.key")).size(), image.size());
    QCOMPARE(QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"old.key"});
}

QTEST_GUILESS_MAIN(TestKeyFile)
#include "TestKeyFile.moc"
