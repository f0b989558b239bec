#include "Raises.h"
#include "StringList.h"
#include "SysUtils.h"

#include <QTest>

class TestSysUtils : public QObject {
    Q_OBJECT

private slots:
    void strToInt_data();
    void strToInt();
    void strToIntRefuses_data();
    void strToIntRefuses();
    void intToStr();
    void stringListNameValue();
    void stringListText();
};

void TestSysUtils::strToInt_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("decimal") << QByteArray("8192") << 8192;
    QTest::newRow("leading blanks") << QByteArray("  42") << 42;
    QTest::newRow("negative") << QByteArray("-17") << -17;
    QTest::newRow("dollar hex") << QByteArray("$1F") << 31;
    QTest::newRow("0x hex") << QByteArray("0x10") << 16;
    QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
    QTest::newRow("smallest") << QByteArray("-2147483648") << int(-2147483648LL);
}

void TestSysUtils::strToInt()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(StrToInt(text), value);
}

void TestSysUtils::strToIntRefuses_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("word") << QByteArray("abc");
    QTest::newRow("trailing blank") << QByteArray("12 ");
    QTest::newRow("too large") << QByteArray("2147483648");
    QTest::newRow("sign only") << QByteArray("-");
    QTest::newRow("decimal point") << QByteArray("1.5");
}

void TestSysUtils::strToIntRefuses()
{
    QFETCH(QByteArray, text);
    QCOMPARE(RaisedMessage<EConvertError>([&] { StrToInt(text); }),
             QStringLiteral("'%1' ist kein gültiger Integerwert").arg(QString::fromLatin1(text)));
}

void TestSysUtils::intToStr()
{
    QCOMPARE(IntToStr(0), QByteArray("0"));
    QCOMPARE(IntToStr(-250), QByteArray("-250"));
}

void TestSysUtils::stringListNameValue()
{
    TStringList list;
    list.SetText("MemSize=8192\r\nmemsize=1\r\nName=a=b\r\nEmpty=\r\nnone");
    QCOMPARE(list.Count(), 5);
    QCOMPARE(list.Values("MEMSIZE"), QByteArray("8192"));
    QCOMPARE(list.Values("name"), QByteArray("a=b"));
    QCOMPARE(list.Values("Empty"), QByteArray());
    QCOMPARE(list.IndexOfName("none"), -1);
    QCOMPARE(list.Values("missing"), QByteArray());
    QVERIFY_THROWS_EXCEPTION(Exception, list.Strings(5));
}

void TestSysUtils::stringListText()
{
    TStringList list;
    list.SetText("a\nb\rc\r\n\r\nd");
    QCOMPARE(list.Count(), 5);
    QCOMPARE(list.Strings(3), QByteArray());
    QCOMPARE(list.Text(), QByteArray("a\r\nb\r\nc\r\n\r\nd\r\n"));
    list.SetText(QByteArray());
    QCOMPARE(list.Count(), 0);
}

QTEST_GUILESS_MAIN(TestSysUtils)
#include "TestSysUtils.moc"
