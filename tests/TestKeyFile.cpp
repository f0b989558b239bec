#include "FileSizeLimit.h"
#include "KeyFile.h"
#include "Raises.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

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
    void symbolicLinkWritesItsTarget();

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

// A key file kept elsewhere under a link (a synced folder) is written where it lies; the link stays a link.
void TestKeyFile::symbolicLinkWritesItsTarget()
{
    QVERIFY(QDir(FDir->path()).mkpath("synced"));
    KeyFile::Write(Path("synced/vault.key"), "old");
    QVERIFY(QFile::link(Path("synced/vault.key"), Path("vault.key")));
    KeyFile::Write(Path("vault.key"), "new");
    QVERIFY(QFileInfo(Path("vault.key")).isSymLink());
    QCOMPARE(Content(Path("synced/vault.key")), QByteArray("new"));
}

QTEST_GUILESS_MAIN(TestKeyFile)
#include "TestKeyFile.moc"
