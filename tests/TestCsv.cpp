/*
 * Checks that CSV text is split into records and fields, that malformed quoting is refused with
 * its line number, and that a written record reads back unchanged. Most tests hand a whole text to
 * Csv::Parse, which fills a list of records or an error. The last one opens a Csv::TReader on
 * bytes, steps it with Next until that returns false, and checks its upper bound on the records
 * still to come.
 */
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
    void fieldEndsAtEveryOffset();
    void countsRecordsToRead_data();
    void countsRecordsToRead();
};

void TestCsv::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QStringList>>("records");

    // No text gives no record at all, while a pair of quotes alone, further down, gives one record
    // with one empty field.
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
    QString line;
    Csv::AppendRecord(line, fields);
    QVERIFY(line.endsWith("\r\n"));
    // The plain and the empty field must be written bare, the one holding a comma in quotes.
    QVERIFY(line.startsWith("plain,,\"with,comma\","));
    QList<QStringList> parsed;
    Csv::TParseError error;
    QVERIFY(Csv::Parse(line, parsed, error));
    QCOMPARE(parsed, QList<QStringList>{fields});
}

// Field ends are found many bytes at a time: each byte that can end a field, at every place in a long field.
void TestCsv::fieldEndsAtEveryOffset()
{
    for (int length = 0; length < 40; ++length) {
        const QByteArray field(length, 'x');
        for (const QByteArray& end : {QByteArray(","), QByteArray("\n"), QByteArray("\r\n")}) {
            const QByteArray text = field + end + "y";
            // A comma leaves one record of two fields, a line break two records of one field each.
            // At length 0 the first field is empty, so a leading line break still yields a record,
            // holding one empty field.
            const QList<QStringList> records =
                end == "," ? QList<QStringList>{{field, "y"}} : QList<QStringList>{{field}, {"y"}};
            QList<QStringList> parsed;
            Csv::TParseError error;
            QVERIFY2(Csv::Parse(QString::fromLatin1(text), parsed, error), qPrintable(error.Message));
            QCOMPARE(parsed, records);
        }
        QList<QStringList> parsed;
        Csv::TParseError error;
        // The a keeps the quote inside a bare field even at length 0, where a quote at the very
        // start would open a quoted field instead.
        QVERIFY(!Csv::Parse(QString::fromLatin1(field + "a\"b"), parsed, error));
        // A carriage return without a line feed stays in the field, wherever it stands.
        QVERIFY(Csv::Parse(QString::fromLatin1(field + "\r" + field + ",z"), parsed, error));
        // The list is the one passed to the refused parse above, so nothing from that call may
        // remain in it.
        QCOMPARE(parsed, (QList<QStringList>{{field + "\r" + field, "z"}}));
    }
}

void TestCsv::countsRecordsToRead_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qsizetype>("records"); // at most
    QTest::addColumn<qsizetype>("read");

    QTest::newRow("empty") << QByteArray() << qsizetype(0) << qsizetype(0);
    QTest::newRow("no line feed") << QByteArray("a,b") << qsizetype(1) << qsizetype(1);
    // The bound allows for a record after the final line feed even though none follows: 4079 line
    // feeds give at most 4080 records, of which 4079 are read.
    QTest::newRow("line feeds only, 4,079") << QByteArray(4079, '\n') << qsizetype(4080) << qsizetype(4079);
    QTest::newRow("line feeds only, 4,080") << QByteArray(4080, '\n') << qsizetype(4081) << qsizetype(4080);
    QTest::newRow("line feeds only, 10,000") << QByteArray(10000, '\n') << qsizetype(10001) << qsizetype(10000);
    // Here the bound is exact: 3000 line feeds end 3000 records, and the c after them is one more.
    QTest::newRow("records of 4 bytes and a last one")
        << QByteArray("a,b\n").repeated(3000) + "c" << qsizetype(3001) << qsizetype(3001);
}

// At most so many records, blank lines among them: every line feed ends one.
void TestCsv::countsRecordsToRead()
{
    QFETCH(QByteArray, text);
    QFETCH(qsizetype, records);
    QFETCH(qsizetype, read);
    Csv::TReader reader;
    Csv::TParseError error;
    QVERIFY(reader.Open(text, error));
    QCOMPARE(reader.RecordsLeft(), records);
    qsizetype got = 0;
    while (reader.Next())
        ++got;
    QCOMPARE(got, read);
    // The bound must have dropped by exactly the number read, and it need not reach zero: 4080 -
    // 4079 leaves 1 although Next has returned false.
    QCOMPARE(reader.RecordsLeft(), records - read);
}

QTEST_GUILESS_MAIN(TestCsv)
#include "TestCsv.moc"
