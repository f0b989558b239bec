#include "Csv.h"

#include <QTest>

class TestCsv : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void refuses_data();
    void refuses();
    void formatsWhatParsesBack();
};

void TestCsv::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QStringList>>("records");

    QTest::newRow("empty") << QString() << QList<QStringList>{};
    QTest::newRow("CR LF") << "a,b\r\nc,d\r\n" << QList<QStringList>{{"a", "b"}, {"c", "d"}};
    QTest::newRow("LF, no final break") << "a,b\nc,d" << QList<QStringList>{{"a", "b"}, {"c", "d"}};
    QTest::newRow("empty fields") << ",,\r\n" << QList<QStringList>{{"", "", ""}};
    QTest::newRow("comma at the very end") << "a," << QList<QStringList>{{"a", ""}};
    QTest::newRow("quoted comma and quote")
        << "\"a,b\",\"say \"\"hi\"\"\"" << QList<QStringList>{{"a,b", "say \"hi\""}};
    QTest::newRow("quoted line breaks") << "\"1\r\n2\n3\",x\r\n" << QList<QStringList>{{"1\r\n2\n3", "x"}};
    QTest::newRow("empty quoted field alone") << "\"\"" << QList<QStringList>{{""}};
    QTest::newRow("lone CR stays in the field") << "a\rb,c" << QList<QStringList>{{"a\rb", "c"}};
    QTest::newRow("lone CR at the very end") << "a,b\r" << QList<QStringList>{{"a", "b\r"}};
    QTest::newRow("blanks kept") << " a , b " << QList<QStringList>{{" a ", " b "}};
    // Unquoted where they stand: each field shortens, the fields after it stay where they were.
    QTest::newRow("doubled quotes in field after field")
        << "\"a\"\"b\"\"\",\"\"\"\"\"\",c\r\n\"\"\"\",\"x\"\"\ny\"\n"
        << QList<QStringList>{{"a\"b\"", "\"\"", "c"}, {"\"", "x\"\ny"}};
    QTest::newRow("characters beyond ASCII") << "\u00e4,\"\u20ac,\U0001F600\"\r\n"
                                             << QList<QStringList>{{"\u00e4", "\u20ac,\U0001F600"}};
}

void TestCsv::parse()
{
    QFETCH(QString, text);
    QFETCH(QList<QStringList>, records);
    QList<QStringList> parsed;
    Csv::TParseError error;
    QVERIFY2(Csv::Parse(text, parsed, error), qPrintable(error.Message));
    QCOMPARE(parsed, records);
}

void TestCsv::refuses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");

    QTest::newRow("unclosed quote") << "a,b\r\nc,\"d\r\ne" << 2;
    QTest::newRow("text after closing quote") << "\"a\"b,c" << 1;
    QTest::newRow("quote inside a bare field") << "a\r\nb\"c" << 2;
    QTest::newRow("lines counted through a quoted field") << "\"a\nb\"\r\nc\"d" << 3;
}

void TestCsv::refuses()
{
    QFETCH(QString, text);
    QFETCH(int, line);
    QList<QStringList> parsed;
    Csv::TParseError error;
    QVERIFY(!Csv::Parse(text, parsed, error));
    QCOMPARE(error.Line, line);
    QVERIFY(!error.Message.isEmpty());
}

void TestCsv::formatsWhatParsesBack()
{
    const QStringList fields{"plain", "", "with,comma", "with \"quotes\"", "two\r\nlines", " blank "};
    const QString line = Csv::FormatRecord(fields);
    QVERIFY(line.endsWith("\r\n"));
    QVERIFY(line.startsWith("plain,,\"with,comma\","));
    QList<QStringList> parsed;
    Csv::TParseError error;
    QVERIFY(Csv::Parse(line, parsed, error));
    QCOMPARE(parsed, QList<QStringList>{fields});
}

QTEST_GUILESS_MAIN(TestCsv)
#include "TestCsv.moc"
