#include "FileSizeLimit.h"
#include "ProcessEnd.h"
#include "VirtualCardStore.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <vector>

// tresorix-card as a user runs it, on a card store of its own, and the store under the faults it must survive.
class TestCardTool : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void makeInsertLookRemove();
    void refusals_data();
    void refusals();
    void noFolderWithoutHome_data();
    void noFolderWithoutHome();
    void createsOfOneNameRace();
    void foldersMadeOnTheWayAreTheUsersOwn();
    void failedWriteLeavesTheCard();
    void outputThatIsNotTakenFails();
    void writeCutShortByTheProcessEndLeavesNothing();

private:
    int Run(const QStringList& arguments, QByteArray* out = nullptr);
    QStringList FilesLeft() const;
    QTemporaryDir FData;
};

void TestCardTool::initTestCase()
{
    QVERIFY(FData.isValid());
    ::setenv("XDG_DATA_HOME", QFile::encodeName(FData.path()).constData(), 1);
}

int TestCardTool::Run(const QStringList& arguments, QByteArray* out)
{
    QProcess tool;
    tool.start(QStringLiteral(CARD_TOOL), arguments);
    tool.waitForFinished(30000);
    if (out)
        *out = tool.readAllStandardOutput();
    return tool.exitCode();
}

void TestCardTool::makeInsertLookRemove()
{
    QCOMPARE(Run({"create", "blue"}), 0);
    QCOMPARE(Run({"create", "red", "--size", "256"}), 0);
    QByteArray out;
    QCOMPARE(Run({"list"}, &out), 0);
    QCOMPARE(out, QByteArray("blue\nred\n"));
    QCOMPARE(VirtualCardStore::Read("blue")->size(), std::size_t(8192));
    QCOMPARE(Run({"insert", "red"}), 0);
    QCOMPARE(VirtualCardStore::Inserted().value_or(""), std::string("red"));
    QCOMPARE(Run({"status"}, &out), 0);
    QCOMPARE(out, QByteArray("red\n"));
    QCOMPARE(Run({"dump", "red"}, &out), 0);
    QCOMPARE(out.count('\n'), 16);
    QVERIFY(out.startsWith("00 00 00"));
    QCOMPARE(Run({"remove"}), 0);
    QVERIFY(!VirtualCardStore::Inserted());
}

void TestCardTool::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("nothing") << QStringList{} << 2;
    QTest::newRow("unknown command") << QStringList{"shred"} << 2;
    QTest::newRow("format, size too large") << QStringList{"format", "--size", "40000"} << 1;
    QTest::newRow("format, unknown option") << QStringList{"format", "--colour", "red"} << 2;
    QTest::newRow("existing card") << QStringList{"create", "twice"} << 1;
    QTest::newRow("size too small") << QStringList{"create", "tiny", "--size", "8"} << 1;
    QTest::newRow("size no number") << QStringList{"create", "odd", "--size", "lots"} << 1;
    QTest::newRow("size after a blank") << QStringList{"create", "odd", "--size", " 100"} << 1;
    QTest::newRow("name with a slash") << QStringList{"create", "../escape"} << 1;
    QTest::newRow("insert unknown") << QStringList{"insert", "nowhere"} << 1;
}

void TestCardTool::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    Run({"create", "twice"});
    QCOMPARE(Run(arguments), exitCode);
    QVERIFY(!QFile::exists(FData.filePath("tresorix/escape.card")));
}

// A dump that a full disk cut short is no copy of the card: the tool must not end as if it were.
void TestCardTool::outputThatIsNotTakenFails()
{
    Run({"create", "dumped"});
    for (const QStringList& arguments : {QStringList{"dump", "dumped"}, QStringList{"list"}}) {
        QProcess tool;
        tool.setStandardOutputFile(QStringLiteral("/dev/full"));
        tool.start(QStringLiteral(CARD_TOOL), arguments);
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 1);
        QVERIFY2(tool.readAllStandardError().contains("cannot write to standard output"), qPrintable(arguments[0]));
    }
}

QStringList TestCardTool::FilesLeft() const
{
    return QDir(FData.filePath("tresorix/virtual-cards")).entryList(QDir::Files);
}

void TestCardTool::noFolderWithoutHome_data()
{
    QTest::addColumn<QString>("dataHome");
    QTest::newRow("neither") << QString();
    QTest::newRow("relative data home") << QStringLiteral("relative/share");
}

// Without a home the cards would go to a folder that others can write to: the tool refuses and says why.
void TestCardTool::noFolderWithoutHome()
{
    QFETCH(QString, dataHome);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("HOME");
    environment.remove("XDG_DATA_HOME");
    if (!dataHome.isEmpty())
        environment.insert("XDG_DATA_HOME", dataHome);
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setWorkingDirectory(FData.path());
    tool.start(QStringLiteral(CARD_TOOL), {"create", "homeless"});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(tool.readAllStandardError().contains("HOME"));
    QVERIFY(!QFile::exists(FData.filePath("relative")));
}

// Under umask 000 too, the folders made for the cards, the card folder's parents included, are the user's alone.
void TestCardTool::foldersMadeOnTheWayAreTheUsersOwn()
{
    const QString dataHome = FData.filePath("home/.local/share");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", dataHome);
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setChildProcessModifier([] { ::umask(0); });
    tool.start(QStringLiteral(CARD_TOOL), {"create", "open"});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    for (const QString& folder :
         {QStringLiteral("home"), QStringLiteral("home/.local"), QStringLiteral("home/.local/share"),
          QStringLiteral("home/.local/share/tresorix"), QStringLiteral("home/.local/share/tresorix/virtual-cards")}) {
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(FData.filePath(folder)).constData(), &status), 0);
        QVERIFY2((status.st_mode & 077) == 0, qPrintable(folder));
    }
}

// Several programs create the same card at once: one succeeds, the others are told it exists, and the card is
// whole.
void TestCardTool::createsOfOneNameRace()
{
    std::vector<std::unique_ptr<QProcess>> tools;
    for (int i = 0; i < 6; ++i) {
        tools.push_back(std::make_unique<QProcess>());
        tools.back()->start(QStringLiteral(CARD_TOOL), {"create", "raced", "--size", QString::number(1024 + i)});
    }
    int created = 0;
    for (const auto& tool : tools) {
        QVERIFY(tool->waitForFinished(30000));
        QVERIFY(tool->exitCode() == 0 || tool->exitCode() == 1);
        created += tool->exitCode() == 0 ? 1 : 0;
    }
    QCOMPARE(created, 1);
    const auto card = VirtualCardStore::Read("raced");
    QVERIFY(card && card->size() >= 1024 && card->size() < 1030);
    QVERIFY(!FilesLeft().join(' ').contains("raced.card."));
}

// A write that the disk refuses reports it, and the card keeps what it held, with no temporary file left.
void TestCardTool::failedWriteLeavesTheCard()
{
    QVERIFY(VirtualCardStore::Create("kept", 4096));
    const TCardBytes before(4096, 0x5A), after(4096, 0xA5);
    QVERIFY(VirtualCardStore::Write("kept", before.data(), before.size()));
    {
        const TFileSizeLimit limit(1000);
        QVERIFY(limit.Set());
        QVERIFY_THROWS_EXCEPTION(VirtualCardStore::TError,
                                 VirtualCardStore::Write("kept", 0, after.data(), after.size()));
    }
    QCOMPARE(*VirtualCardStore::Read("kept"), before);
    QVERIFY(!FilesLeft().join(' ').contains("kept.card."));
}

// A process that ends in the middle of a write (killed, crashed, or here ended by the file size limit's signal) leaves
// the card as it was and no copy of the new memory beside it.
void TestCardTool::writeCutShortByTheProcessEndLeavesNothing()
{
    QVERIFY(VirtualCardStore::Create("cut", 4096));
    if (!ProcessEnd::UnnamedFilesIn(QString::fromStdString(VirtualCardStore::Folder().string())))
        QSKIP("the file system here makes no files without a name");
    const TCardBytes before(4096, 0x5A), after(4096, 0xA5);
    QVERIFY(VirtualCardStore::Write("cut", before.data(), before.size()));
    QCOMPARE(
        ProcessEnd::SignalEndingWrite(1000, [&] { VirtualCardStore::Write("cut", 0, after.data(), after.size()); }),
        SIGXFSZ);
    QCOMPARE(*VirtualCardStore::Read("cut"), before);
    QVERIFY2(!FilesLeft().join(' ').contains("cut.card."), qPrintable(FilesLeft().join(' ')));
}

QTEST_GUILESS_MAIN(TestCardTool)
#include "TestCardTool.moc"
