#include "BurnString.h"
#include "MemoryScan.h"

#include <QTest>

class TestBurnString : public QObject {
    Q_OBJECT

private slots:
    void zeroesTheBytesBeforeLettingThemGo_data();
    void zeroesTheBytesBeforeLettingThemGo();
    void otherHoldersKeepTheirBytes();
    void borrowedBytesStayUntouched();
    void burnsWhenTheScopeEnds();
};

void TestBurnString::zeroesTheBytesBeforeLettingThemGo_data()
{
    QTest::addColumn<bool>("text");
    QTest::addColumn<bool>("frontCut");
    QTest::newRow("bytes, end cut off") << false << false;
    QTest::newRow("text, end cut off") << true << false;
    // Removing the front only moves the start within the storage: the front stays before it.
    QTest::newRow("bytes, front cut off") << false << true;
    QTest::newRow("text, front cut off") << true << true;
}

// Memory that is let go keeps what it held until it is used again: only zeroing makes a secret go. The scan reads the
// whole process, freed memory included, as bytes and as UTF-16.
void TestBurnString::zeroesTheBytesBeforeLettingThemGo()
{
    QFETCH(bool, text);
    QFETCH(bool, frontCut);
    // The secret is cut short before it is burnt: what lies outside its size in the storage must go too. The scan
    // looks for the part cut off.
    const QByteArray masked = MemoryScan::Masked("a burnt secret | that must not stay in freed memory, 0123456789");
    const qsizetype bar = masked.indexOf(MemoryScan::Masked("|"));
    const QByteArray maskedCut = frontCut ? masked.first(bar) : masked.mid(bar + 1);
    QByteArray bytes = MemoryScan::Unmasked(masked);
    const auto cut = [&](auto& secret) {
        if (frontCut)
            secret.remove(0, bar + 1);
        else
            secret.truncate(10);
    };
    if (text) {
        QString secret;
        secret.reserve(200);
        secret.append(QLatin1StringView(bytes));
        BurnString(bytes);
        cut(secret);
        QVERIFY(!MemoryScan::Find(maskedCut).isEmpty());
        BurnString(secret);
        QVERIFY(secret.isEmpty());
    } else {
        cut(bytes);
        QVERIFY(!MemoryScan::Find(maskedCut).isEmpty());
        BurnString(bytes);
        QVERIFY(bytes.isEmpty());
    }
    QCOMPARE(MemoryScan::Find(maskedCut), QList<QString>());
}

void TestBurnString::otherHoldersKeepTheirBytes()
{
    QByteArray original("secret");
    QByteArray copy = original; // shares the storage
    BurnString(copy);
    QVERIFY(copy.isEmpty());
    QCOMPARE(original, QByteArray("secret"));
}

void TestBurnString::borrowedBytesStayUntouched()
{
    static const char raw[] = "borrowed";
    QByteArray view = QByteArray::fromRawData(raw, 8);
    BurnString(view);
    QVERIFY(view.isEmpty());
    QCOMPARE(QByteArray(raw), QByteArray("borrowed"));
}

void TestBurnString::burnsWhenTheScopeEnds()
{
    QByteArray secret("pw");
    try {
        TBurnOnExit burn(secret);
        throw 1;
    } catch (int) {
    }
    QVERIFY(secret.isEmpty());
}

QTEST_GUILESS_MAIN(TestBurnString)
#include "TestBurnString.moc"
