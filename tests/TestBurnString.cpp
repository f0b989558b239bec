#include "BurnString.h"

#include <QTest>

class TestBurnString : public QObject {
    Q_OBJECT

private slots:
    void otherHoldersKeepTheirBytes();
    void borrowedBytesStayUntouched();
    void burnsWhenTheScopeEnds();
};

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
