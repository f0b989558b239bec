/*
 * Checks the conversions between code page 1252 and Unicode in both directions, by byte, by
 * QString and straight from UTF-8. Qt Test calls a slot ending in _data to fill the table whose
 * rows the slot of the same name then fetches one by one. A character without a byte must be
 * refused with an empty optional, not replaced.
 */
#include "Cp1252.h"

#include <QTest>

class TestCp1252 : public QObject {
    Q_OBJECT

private slots:
    void everyByteRoundTrips();
    void characters_data();
    void characters();
    void refusesWhatTheCodePageCannotHold_data();
    void refusesWhatTheCodePageCannotHold();
    void fromUtf8_data();
    void fromUtf8();
};

void TestCp1252::everyByteRoundTrips()
{
    QByteArray all(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        all[b] = static_cast<char>(b);
    const QString text = Cp1252::Decode(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(Cp1252::Encode(text), std::optional<QByteArray>(all));
}

void TestCp1252::characters_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("unicode");

    QTest::newRow("ASCII") << 0x41 << 0x41;
    QTest::newRow("control") << 0x01 << 0x01;
    QTest::newRow("euro sign") << 0x80 << 0x20AC;
    QTest::newRow("low quotation mark") << 0x84 << 0x201E;
    QTest::newRow("S caron") << 0x8A << 0x0160;
    QTest::newRow("right single quote") << 0x92 << 0x2019;
    QTest::newRow("trade mark") << 0x99 << 0x2122;
    QTest::newRow("Y diaeresis") << 0x9F << 0x0178;
    // The five bytes without an assigned character map to the code point of the same number, so
    // they too survive a round trip.
    QTest::newRow("unassigned 0x81") << 0x81 << 0x81;
    QTest::newRow("unassigned 0x8D") << 0x8D << 0x8D;
    QTest::newRow("unassigned 0x8F") << 0x8F << 0x8F;
    QTest::newRow("unassigned 0x90") << 0x90 << 0x90;
    QTest::newRow("unassigned 0x9D") << 0x9D << 0x9D;
    QTest::newRow("no-break space") << 0xA0 << 0xA0;
    QTest::newRow("a umlaut") << 0xE4 << 0xE4;
    QTest::newRow("y diaeresis") << 0xFF << 0xFF;
}

void TestCp1252::characters()
{
    QFETCH(int, byte);
    QFETCH(int, unicode);
    QCOMPARE(int(Cp1252::ToUnicode(static_cast<unsigned char>(byte))), unicode);
    QCOMPARE(Cp1252::FromUnicode(static_cast<char32_t>(unicode)), std::optional<unsigned char>(byte));
}

void TestCp1252::refusesWhatTheCodePageCannotHold_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("firstBad");

    QTest::newRow("all representable") << QStringLiteral("Pässwört €5 „x“") << -1;
    // U+0080 has no byte because 0x80 is taken by the euro sign, whereas U+0081 has one. Positions
    // count from 0, so the two letters before it put it at 2.
    QTest::newRow("C1 control that 0x80 is not") << QStringLiteral("ab\u0080") << 2;
    QTest::newRow("Latin Extended-A outside the page") << QStringLiteral("\u0100") << 0;
    QTest::newRow("Cyrillic") << QStringLiteral("pw\u0416") << 2;
    // The position counts UTF-16 units and is that of the first half of the pair, right after the
    // x at 0.
    QTest::newRow("emoji, a surrogate pair") << QStringLiteral("x\U0001F511") << 1;
}

void TestCp1252::refusesWhatTheCodePageCannotHold()
{
    QFETCH(QString, text);
    QFETCH(int, firstBad);
    QCOMPARE(Cp1252::FirstUnencodable(text), firstBad);
    QCOMPARE(Cp1252::Encode(text).has_value(), firstBad < 0);
}

// UTF-8 straight to the code page, as the CSV import reads its file: nothing when a character has no byte or the
// bytes are not UTF-8 at all.
void TestCp1252::fromUtf8_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("bytes"); // null: refused

    QTest::newRow("ASCII, longer than a stride")
        << QByteArray("correct horse battery") << QByteArray("correct horse battery");
    // The literals are split because a hex escape takes in every hex digit that follows, here the
    // e. The 14 bytes shrink to 11: two become 0xDF and three become 0x80.
    QTest::newRow("two and three bytes among ASCII") << QByteArray("stra\xc3\x9f"
                                                                   "e 5 \xe2\x82\xac!")
                                                     << QByteArray("stra\xdf"
                                                                   "e 5 \x80!");
    // An array made from "" is empty but not null, so this row expects success with zero bytes
    // written.
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("beyond the Basic Plane") << QByteArray("a\xf0\x9f\x98\x80") << QByteArray();
    QTest::newRow("held nowhere in the page") << QByteArray("\xd0\x96") << QByteArray();
    QTest::newRow("a surrogate half") << QByteArray("\xed\xa0\x80") << QByteArray();
    QTest::newRow("a stray continuation byte") << QByteArray("a\x80") << QByteArray();
    QTest::newRow("a continuation byte missing") << QByteArray("\xc3\x41") << QByteArray();
    QTest::newRow("cut short at the end") << QByteArray("\xe2\x82") << QByteArray();
    // These would decode to 1 * 64 + 1 = 0x41, the letter A, which UTF-8 allows only as a single
    // byte.
    QTest::newRow("two bytes for ASCII") << QByteArray("\xc1\x81") << QByteArray();
    QTest::newRow("three bytes for a zero") << QByteArray("\xe0\x80\x80") << QByteArray();
    QTest::newRow("four bytes for a zero") << QByteArray("\xf0\x80\x80\x80") << QByteArray();
}

void TestCp1252::fromUtf8()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QByteArray, bytes);
    // The input's size is room enough: a character takes at least one byte in UTF-8 and exactly
    // one in the page. The fill value occurs in no expected result, so a byte counted but not
    // written shows up.
    QByteArray out(utf8.size(), '\xAA');
    const std::optional<qsizetype> written = Cp1252::EncodeUtf8To(utf8, out.data());
    QCOMPARE(written.has_value(), !bytes.isNull());
    if (written)
        QCOMPARE(out.first(*written), bytes);
}

QTEST_GUILESS_MAIN(TestCp1252)
#include "TestCp1252.moc"
