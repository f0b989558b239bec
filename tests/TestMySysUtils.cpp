#include "FileSizeLimit.h"
#include "KeyFile.h"
#include "LockFile.h"
#include "Raises.h"
#include "UndeletableFolder.h"
#include "mysysutils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

// A second name for the file (a hard link) shows what WipeFile left in it after its own name is gone.
class TestMySysUtils : public QObject {
    Q_OBJECT

private slots:
    void init();
    void overwritesWithTheRampThenDeletes_data();
    void overwritesWithTheRampThenDeletes();
    void missingFile();
    void fileThatCannotBeDeletedIsAnError();
    void rampCutShortLeavesOnlyTheRamp();
    void holdsNothingOnlyWhenAllOfItIsTheRamp_data();
    void holdsNothingOnlyWhenAllOfItIsTheRamp();

private:
    QString Path(const QString& name) const { return FDir->filePath(name); }
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestMySysUtils::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void TestMySysUtils::overwritesWithTheRampThenDeletes_data()
{
    QTest::addColumn<int>("passes");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("overwritten");
    QTest::newRow("one pass") << 1 << 300 << true;
    QTest::newRow("one pass, one byte") << 1 << 1 << true;
    QTest::newRow("one pass, shorter than a cycle") << 1 << 255 << true;
    QTest::newRow("one pass, many cycles and a part") << 1 << 70001 << true;
    QTest::newRow("five passes are one") << 5 << 300 << true;
    QTest::newRow("zero only deletes") << 0 << 300 << false;
    QTest::newRow("negative only deletes") << -1 << 300 << false;
}

void TestMySysUtils::overwritesWithTheRampThenDeletes()
{
    QFETCH(int, passes);
    QFETCH(int, size);
    QFETCH(bool, overwritten);
    const QByteArray secret(size, 's');
    KeyFile::Write(Path("temp.$$$"), secret);
    QCOMPARE(::link(QFile::encodeName(Path("temp.$$$")).constData(), QFile::encodeName(Path("seen")).constData()), 0);

    WipeFile(passes, Path("temp.$$$"));

    QVERIFY(!QFile::exists(Path("temp.$$$")));
    const QByteArray left = KeyFile::Read(Path("seen"));
    if (!overwritten) {
        QCOMPARE(left, secret);
        return;
    }
    QCOMPARE(left.size(), size);
    // Byte i holds (i + 1) mod 256.
    for (int i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(left[i]) != (i + 1) % 256)
            QFAIL(qPrintable(QStringLiteral("byte %1 holds %2").arg(i).arg(static_cast<unsigned char>(left[i]))));
    }
}

void TestMySysUtils::missingFile()
{
    WipeFile(0, Path("none"));
    QCOMPARE(RaisedMessage<EInOutError>([&] { WipeFile(1, Path("none")); }), QStringLiteral("Datei nicht gefunden"));
}

// Overwritten but not deleted: the caller must hear of it, or a junk file stays where the real one was.
void TestMySysUtils::fileThatCannotBeDeletedIsAnError()
{
    QVERIFY(QDir(FDir->path()).mkpath("kept"));
    KeyFile::Write(Path("kept/temp.$$$"), QByteArray(10, 's'));
    TUndeletableFolder folder(Path("kept"));
    if (!folder.Possible())
        QSKIP("this user cannot keep a folder from losing its files");
    QCOMPARE(RaisedMessage<EInOutError>([&] { WipeFile(1, Path("kept/temp.$$$")); }),
             QStringLiteral("Datei %1 kann nicht gelöscht werden").arg(Path("kept/temp.$$$")));
    QCOMPARE(KeyFile::Read(Path("kept/temp.$$$")), QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"));
}

// A full disk or a size limit stops the ramp part-way: what stays under the name is the ramp written so far and
// nothing of what the file held, which the next start offers to set aside as a file that holds nothing.
void TestMySysUtils::rampCutShortLeavesOnlyTheRamp()
{
    KeyFile::Write(Path("temp.$$$"), QByteArray(5000, 's'));
    {
        TFileSizeLimit limit(1000);
        QVERIFY(limit.Set());
        QCOMPARE(RaisedMessage<EInOutError>([&] { WipeFile(1, Path("temp.$$$")); }),
                 QStringLiteral("Datei %1 kann nicht erstellt werden").arg(Path("temp.$$$")));
    }
    const QByteArray left = KeyFile::Read(Path("temp.$$$"));
    QCOMPARE(left.size(), 1000);
    QVERIFY(TLockFile::IsWiped(left));
}

namespace {

// What one pass of the wipe writes: byte i holds (i + 1) mod 256.
QByteArray Ramp(qsizetype size)
{
    QByteArray ramp(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        ramp[i] = static_cast<char>((i + 1) % 256);
    return ramp;
}

} // namespace

void TestMySysUtils::holdsNothingOnlyWhenAllOfItIsTheRamp_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("wiped");
    QTest::newRow("the ramp, many cycles and a part") << Ramp(70001) << true;
    QTest::newRow("the ramp, then the list it was to cover") << Ramp(1000) + QByteArray(4000, 's') << false;
    QTest::newRow("a list") << QByteArray(300, 's') << false;
}

// A lock file that a wipe covered whole holds nothing, and the next start offers to set it aside as such; one that a
// wipe stopped in still holds the rest of the list, which must not be called nothing.
void TestMySysUtils::holdsNothingOnlyWhenAllOfItIsTheRamp()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, wiped);
    QCOMPARE(TLockFile::IsWiped(content), wiped);
}

QTEST_GUILESS_MAIN(TestMySysUtils)
#include "TestMySysUtils.moc"
