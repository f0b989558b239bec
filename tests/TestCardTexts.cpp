#include "CardTexts.h"

#include <QTest>

using CardTexts::TBytes;

Q_DECLARE_METATYPE(TBytes)

namespace {

TBytes Bytes(const QByteArray& hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return TBytes(raw.begin(), raw.end());
}

} // namespace

// What the PC/SC terminal reads from a card's answer to reset and file control parameters, and the texts it gives
// for PC/SC codes and status words.
class TestCardTexts : public QObject {
    Q_OBJECT

private slots:
    void synchronousCardSize_data();
    void synchronousCardSize();
    void extendedLength_data();
    void extendedLength();
    void fileSize_data();
    void fileSize();
    void texts();
};

void TestCardTexts::synchronousCardSize_data()
{
    QTest::addColumn<TBytes>("atr");
    QTest::addColumn<int>("size"); // -1: none
    QTest::newRow("256 bytes") << Bytes("A2131091") << 256;
    QTest::newRow("1024 bytes") << Bytes("92231091") << 1024;
    QTest::newRow("2048 bytes") << Bytes("A22B1091") << 2048;
    QTest::newRow("no size given") << Bytes("A2031091") << -1;
    QTest::newRow("an asynchronous card") << Bytes("3B951381018073FF01000B") << -1;
    QTest::newRow("too short") << Bytes("A213") << -1;
}

void TestCardTexts::synchronousCardSize()
{
    QFETCH(TBytes, atr);
    QFETCH(int, size);
    const auto found = CardTexts::SynchronousCardSize(atr);
    QCOMPARE(found ? int(*found) : -1, size);
}

void TestCardTexts::extendedLength_data()
{
    QTest::addColumn<TBytes>("atr");
    QTest::addColumn<bool>("extended");
    // The virtual ISO 7816 card: card capabilities FF 01 00.
    QTest::newRow("short only") << Bytes("3B951381018073FF01000B") << false;
    QTest::newRow("extended") << Bytes("3B951381018073FF014000") << true;
    QTest::newRow("no historical bytes") << Bytes("3B00") << false;
    QTest::newRow("category other than 80") << Bytes("3B9513810100731F0140") << false;
    QTest::newRow("truncated") << Bytes("3B95138101") << false;
}

void TestCardTexts::extendedLength()
{
    QFETCH(TBytes, atr);
    QFETCH(bool, extended);
    QCOMPARE(CardTexts::AnnouncesExtendedLength(atr), extended);
}

void TestCardTexts::fileSize_data()
{
    QTest::addColumn<TBytes>("fcp");
    QTest::addColumn<int>("size");
    // As the virtual ISO 7816 card answers SELECT of an 8192-byte file.
    QTest::newRow("80 and 81") << Bytes("6215830254528A01058800800220008102200082020100") << 8192;
    QTest::newRow("81 only") << Bytes("6204810201F4") << 500;
    QTest::newRow("no size") << Bytes("620483025452") << -1;
    QTest::newRow("no template") << Bytes("6F0480020100") << -1;
    QTest::newRow("length beyond the data") << Bytes("6206800901") << -1;
}

void TestCardTexts::fileSize()
{
    QFETCH(TBytes, fcp);
    QFETCH(int, size);
    const auto found = CardTexts::FileSize(fcp);
    QCOMPARE(found ? int(*found) : -1, size);
}

void TestCardTexts::texts()
{
    QCOMPARE(CardTexts::PcscError(std::int32_t(0x8010001D)),
             std::string("the PC/SC service (pcscd) is not running (PC/SC 8010001D)"));
    QCOMPARE(CardTexts::PcscError(std::int32_t(0x80100099)), std::string("PC/SC error (PC/SC 80100099)"));
    QCOMPARE(CardTexts::StatusWord(0x6982), std::string("the card is locked: a PIN or key must be presented first "
                                                        "(status 6982)"));
    QCOMPARE(CardTexts::StatusWord(0x63C2), std::string("verification failed, 2 tries left (status 63C2)"));
    QCOMPARE(CardTexts::StatusWord(0x9F10), std::string("the card refused the command (status 9F10)"));
}

QTEST_GUILESS_MAIN(TestCardTexts)
#include "TestCardTexts.moc"
