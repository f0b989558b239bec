#include "Collation.h"
#include "Cp1252.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <clocale>
#include <cstring>

class TestCollation : public QObject {
    Q_OBJECT

private slots:
    void order_data();
    void order();
    void onlyIdenticalTextsAreEqual();
    void isATotalOrder();
    void agreesWithTheLevelByLevelComparison();
    void prefixOrdersAsTheComparison();
};

namespace {

// The order as the header defines it, one level after the other over the whole texts, without shortcuts.
int LevelByLevel(const QByteArray& left, const QByteArray& right)
{
    const auto compare = [&](auto level) {
        for (qsizetype i = 0; i < std::min(left.size(), right.size()); ++i) {
            const auto l = level(CollationWeightOf(static_cast<unsigned char>(left[i])));
            const auto r = level(CollationWeightOf(static_cast<unsigned char>(right[i])));
            if (l != r)
                return l < r ? -1 : 1;
        }
        return 0;
    };
    if (const int c = compare([](TCollationWeight w) { return w.Primary; }))
        return c;
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    if (const int c = compare([](TCollationWeight w) { return w.Secondary; }))
        return c;
    if (const int c = compare([](TCollationWeight w) { return w.Tertiary; }))
        return c;
    const int raw = std::memcmp(left.constData(), right.constData(), static_cast<std::size_t>(left.size()));
    return raw < 0 ? -1 : (raw > 0 ? 1 : 0);
}

// A text of that length, its bytes drawn from the alphabet.
QByteArray RandomText(QRandomGenerator& random, const QByteArray& alphabet, int length)
{
    QByteArray word;
    for (int i = 0; i < length; ++i)
        word.append(alphabet[random.bounded(alphabet.size())]);
    return word;
}

} // namespace

void TestCollation::order_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("lower before upper") << QByteArray("a") << QByteArray("A");
    QTest::newRow("plain before accented") << QByteArray("A") << QByteArray("\xe1");
    QTest::newRow("accented lower before upper") << QByteArray("\xe1") << QByteArray("\xc1");
    QTest::newRow("letter before the next letter") << QByteArray("\xc1") << QByteArray("b");
    QTest::newRow("case only decides at the end") << QByteArray("Ab") << QByteArray("aC");
    QTest::newRow("accent only decides after letters") << QByteArray("\xe9z") << QByteArray("fa");
    QTest::newRow("umlaut with its base letter") << QByteArray("Mo") << QByteArray("M\xf6z");
    QTest::newRow("sharp s with s") << QByteArray("Stra\xdf"
                                                  "e")
                                    << QByteArray("Strat");
    QTest::newRow("empty first") << QByteArray("") << QByteArray("\x01");
    QTest::newRow("prefix first") << QByteArray("Bank") << QByteArray("Bank2");
    QTest::newRow("controls before space") << QByteArray("\x1f") << QByteArray(" ");
    QTest::newRow("space before punctuation") << QByteArray(" ") << QByteArray("!");
    QTest::newRow("punctuation before digits") << QByteArray("~") << QByteArray("0");
    QTest::newRow("digits before letters") << QByteArray("9") << QByteArray("a");
    QTest::newRow("superscript with its digit") << QByteArray("\xb2") << QByteArray("3");
    QTest::newRow("S caron with s") << QByteArray("\x9a"
                                                  "a")
                                    << QByteArray("sb");
    QTest::newRow("thorn after z") << QByteArray("z") << QByteArray("\xfe");
}

void TestCollation::order()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QVERIFY(lstrcmpA(before, after) < 0);
    QVERIFY(lstrcmpA(after, before) > 0);
    // The user's locale has no say.
    std::setlocale(LC_ALL, "C");
    const int inC = lstrcmpA(before, after);
    std::setlocale(LC_ALL, "C.UTF-8");
    QCOMPARE(lstrcmpA(before, after), inC);
}

void TestCollation::onlyIdenticalTextsAreEqual()
{
    QCOMPARE(lstrcmpA("", ""), 0);
    QCOMPARE(lstrcmpA("Konto \xe4", "Konto \xe4"), 0);
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            if (a != b)
                QVERIFY(lstrcmpA(QByteArray(1, char(a)), QByteArray(1, char(b))) != 0);
        }
    }
}

// Sorting relies on a strict weak ordering: check transitivity on all two-byte texts over a sample of the page.
void TestCollation::isATotalOrder()
{
    static const char bytes[] = "\x00\x01 !09aAbB\x8a\x9a\xb2\xc1\xe1\xdf\xe6\xfe\xff";
    const QByteArray sample(bytes, sizeof bytes - 1);
    QList<QByteArray> texts;
    for (char first : sample) {
        texts.append(QByteArray(1, first));
        for (char second : sample)
            texts.append(QByteArray(1, first) + second);
    }
    std::sort(texts.begin(), texts.end(), [](const QByteArray& l, const QByteArray& r) { return lstrcmpA(l, r) < 0; });
    for (qsizetype i = 0; i < texts.size(); ++i) {
        for (qsizetype j = i + 1; j < texts.size(); ++j)
            QVERIFY2(lstrcmpA(texts[i], texts[j]) < 0, qPrintable(QStringLiteral("%1 vs %2")
                                                                      .arg(QString::fromLatin1(texts[i].toHex()),
                                                                           QString::fromLatin1(texts[j].toHex()))));
    }
}

// The comparison starts each level at the first byte that differs and reads eight bytes at a time: pairs that share
// long prefixes, differ only in case or accent, or only in length must come out as the plain definition says.
void TestCollation::agreesWithTheLevelByLevelComparison()
{
    static const char bytes[] = "aA\xe1\xc1\xe4\xc4"
                                "bB\xdf"
                                "s\x9a"
                                "0\xb2"
                                "2 \x01\xff-";
    const QByteArray alphabet(bytes, sizeof bytes - 1);
    QRandomGenerator random(1252);
    const auto text = [&](int length) { return RandomText(random, alphabet, length); };
    for (int round = 0; round < 20000; ++round) {
        const QByteArray prefix = text(random.bounded(20));
        const QByteArray left = prefix + text(random.bounded(4));
        QByteArray right = prefix + text(random.bounded(4));
        if (round % 3 == 0 && !left.isEmpty()) { // the same text with one byte changed
            right = left;
            right[random.bounded(right.size())] = alphabet[random.bounded(alphabet.size())];
        }
        const int expected = LevelByLevel(left, right);
        QVERIFY2(lstrcmpA(left, right) == expected && lstrcmpA(right, left) == -expected,
                 qPrintable(QString::fromLatin1(left.toHex() + " vs " + right.toHex())));
    }
}

// Sorting orders rows by their prefixes first and compares their texts only where the prefixes tie: wherever two
// prefixes differ they must order the texts as the comparison does, around the eighth byte above all (texts that end
// there, differ there or just after, or differ only in case and accent within it).
void TestCollation::prefixOrdersAsTheComparison()
{
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const QByteArray left(1, char(a));
            const QByteArray right(1, char(b));
            const auto l = CollationPrefix(left);
            const auto r = CollationPrefix(right);
            if (l != r)
                QCOMPARE(l < r, lstrcmpA(left, right) < 0);
        }
    }
    static const char bytes[] = "aA\xe1\xc1"
                                "bB\xdf"
                                "s0\xb2"
                                "2 \x01\x00\xff-";
    const QByteArray alphabet(bytes, sizeof bytes - 1);
    QRandomGenerator random(8);
    const auto text = [&](int length) { return RandomText(random, alphabet, length); };
    int decidedByPrefix = 0;
    for (int round = 0; round < 20000; ++round) {
        const QByteArray prefix = text(random.bounded(5, 10));
        const QByteArray left = prefix + text(random.bounded(3));
        const QByteArray right =
            (round % 2 ? prefix.left(random.bounded(prefix.size() + 1)) : prefix) + text(random.bounded(3));
        const auto l = CollationPrefix(left);
        const auto r = CollationPrefix(right);
        if (l == r)
            continue;
        ++decidedByPrefix;
        QVERIFY2((l < r) == (lstrcmpA(left, right) < 0) && lstrcmpA(left, right) != 0,
                 qPrintable(QString::fromLatin1(left.toHex() + " vs " + right.toHex())));
    }
    QVERIFY(decidedByPrefix > 1000); // the cases above really reach the prefixes
}

QTEST_GUILESS_MAIN(TestCollation)
#include "TestCollation.moc"
