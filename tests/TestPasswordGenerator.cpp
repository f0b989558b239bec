#include "Exception.h"
#include "PasswordGenerator.h"

#include <QSet>
#include <QTest>

#include <algorithm>
#include <cctype>

namespace {

// Hands out the bytes 0, 1, ..., 255, 0, 1, ... in turn.
class TSequentialBytes {
public:
    void operator()(char* buffer, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i)
            buffer[i] = static_cast<char>(FNext++);
    }

private:
    unsigned char FNext = 0;
};

bool HasEveryKind(const QByteArray& password)
{
    const auto any = [&](auto test) { return std::any_of(password.begin(), password.end(), test); };
    return any([](char c) { return c >= 'a' && c <= 'z'; }) && any([](char c) { return c >= 'A' && c <= 'Z'; }) &&
           any([](char c) { return c >= '0' && c <= '9'; }) &&
           any([](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
}

} // namespace

class TestPasswordGenerator : public QObject {
    Q_OBJECT

private slots:
    void alphabetIsWhatSitesAccept();
    void everyCharacterIsEquallyLikely();
    void everyPasswordHasEveryKind();
    void lengths_data();
    void lengths();
};

void TestPasswordGenerator::alphabetIsWhatSitesAccept()
{
    const QByteArray alphabet = PasswordGenerator::Alphabet().toByteArray();
    for (char c = 'a'; c <= 'z'; ++c)
        QVERIFY(alphabet.contains(c) && alphabet.contains(static_cast<char>(c - 'a' + 'A')));
    for (char c = '0'; c <= '9'; ++c)
        QVERIFY(alphabet.contains(c));
    for (char c : alphabet)
        QVERIFY2(c > ' ' && c < 0x7f, "printable ASCII only: the same bytes in code page 1252 and everywhere");
    for (char awkward : QByteArray(" \"'`\\,;()[]{}<>"))
        QVERIFY2(!alphabet.contains(awkward), QByteArray(1, awkward).constData());
    QCOMPARE(QSet<char>(alphabet.begin(), alphabet.end()).size(), alphabet.size());
}

// A byte source that goes through every value in turn: each character comes equally often, so no byte value favours
// one (as taking a byte modulo the alphabet's size would for the first 256 mod size characters).
void TestPasswordGenerator::everyCharacterIsEquallyLikely()
{
    const qsizetype size = PasswordGenerator::Alphabet().size();
    const qsizetype rounds = 9;
    const QByteArray password = PasswordGenerator::Generate(size * rounds, TSequentialBytes());
    for (char c : PasswordGenerator::Alphabet())
        QCOMPARE(password.count(c), rounds);
}

// Four characters rarely hold every kind when drawn once (about one in fourteen): drawing again must see to it.
void TestPasswordGenerator::everyPasswordHasEveryKind()
{
    for (int i = 0; i < 200; ++i) {
        const QByteArray password = PasswordGenerator::Generate(4);
        QVERIFY2(HasEveryKind(password), password.constData());
    }
    QSet<QByteArray> seen;
    for (int i = 0; i < 50; ++i) {
        const QByteArray password = PasswordGenerator::Generate();
        QVERIFY(HasEveryKind(password));
        for (char c : password)
            QVERIFY(PasswordGenerator::Alphabet().contains(c));
        seen.insert(password);
    }
    QCOMPARE(seen.size(), 50);
}

void TestPasswordGenerator::lengths_data()
{
    QTest::addColumn<qsizetype>("length");
    QTest::addColumn<bool>("valid");
    QTest::newRow("the default") << PasswordGenerator::DefaultLength << true;
    QTest::newRow("shortest") << qsizetype(4) << true;
    QTest::newRow("too short for every kind") << qsizetype(3) << false;
    QTest::newRow("longest") << qsizetype(4096) << true;
    QTest::newRow("too long") << qsizetype(4097) << false;
    QTest::newRow("negative") << qsizetype(-1) << false;
}

void TestPasswordGenerator::lengths()
{
    QFETCH(qsizetype, length);
    QFETCH(bool, valid);
    if (!valid) {
        QVERIFY_THROWS_EXCEPTION(Exception, PasswordGenerator::Generate(length));
        return;
    }
    QCOMPARE(PasswordGenerator::Generate(length).size(), length);
}

QTEST_GUILESS_MAIN(TestPasswordGenerator)
#include "TestPasswordGenerator.moc"
