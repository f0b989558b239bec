#include "VirtualCardStore.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

// tresorix-card as a user runs it, on a card store of its own.
class TestCardTool : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void makeInsertLookRemove();
    void refusals_data();
    void refusals();

private:
    int Run(const QStringList& arguments, QByteArray* out = nullptr);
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
    QTest::newRow("unknown command") << QStringList{"format"} << 2;
    QTest::newRow("existing card") << QStringList{"create", "twice"} << 1;
    QTest::newRow("size too small") << QStringList{"create", "tiny", "--size", "8"} << 1;
    QTest::newRow("size no number") << QStringList{"create", "odd", "--size", "lots"} << 1;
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

QTEST_GUILESS_MAIN(TestCardTool)
#include "TestCardTool.moc"
