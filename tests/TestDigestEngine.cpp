/*
 * Checks TDigestEngine in two ways: against fixed digests, and against ModelDigest, which pads a
 * text by itself and runs OpenSSL's block transform over it. The tests share no state, since each
 * builds its own engine. They call Reset to start a digest from the initial chaining words, and
 * DigestString hands back a result only while AutoComplete is on. Random texts differ from run to
 * run, so the model works out the expected value anew each time.
 */
#include "DigestEngine.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <QRandomGenerator>
#include <QTest>

namespace {

QByteArray Hex(const QByteArray& digest)
{
    // Drops the two-byte "0;" prefix, so the 16 digest bytes compare as 32 hex digits.
    return digest.mid(2).toHex();
}

QByteArray Repeated(const QByteArray& piece, int times)
{
    return piece.repeated(times);
}

// An independent model of the vault digest: the padding blocks built whole, compressed by OpenSSL's bare MD5
// transform. "carried" is what byte 63 of the engine's block buffer held before the text was fed.
QByteArray ModelDigest(const QByteArray& text, unsigned char carried = 0, const MD5_CTX* start = nullptr)
{
    MD5_CTX context;
    if (start)
        context = *start;
    else
        MD5_Init(&context);

    const qsizetype fullBlocks = text.size() / 64;
    const qsizetype n = text.size() % 64;
    QByteArray blocks = text.left(fullBlocks * 64);
    // With at least one full block, the last byte of the last one replaces the caller's value: for
    // 120 bytes that is text[63].
    if (fullBlocks > 0)
        carried = static_cast<unsigned char>(text[fullBlocks * 64 - 1]);
    QByteArray last = text.right(n);
    // Up to 55 left-over bytes, the 0x80 marker and zeros fill one block. From 56 to 62 there is
    // no marker: 60 bytes get 3 zeros, the carried byte and then a block of 64 zeros. With 63 the
    // marker itself ends the block and the zero block follows. No branch writes the text's length.
    if (n <= 55) {
        last.append('\x80').append(QByteArray(63 - n, '\0'));
    } else if (n <= 62) {
        last.append(QByteArray(63 - n, '\0')).append(static_cast<char>(carried)).append(QByteArray(64, '\0'));
    } else {
        last.append('\x80').append(QByteArray(64, '\0'));
    }
    blocks.append(last);
    Q_ASSERT(blocks.size() % 64 == 0);
    for (qsizetype offset = 0; offset < blocks.size(); offset += 64)
        MD5_Transform(&context, reinterpret_cast<const unsigned char*>(blocks.constData() + offset));

    QByteArray digest("0;");
    // Each word goes out lowest byte first, so 0x67452301 becomes 01 23 45 67.
    for (MD5_LONG word : {context.A, context.B, context.C, context.D}) {
        for (int shift = 0; shift < 32; shift += 8)
            digest.append(static_cast<char>((word >> shift) & 0xFF));
    }
    return digest;
}

QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes)
        b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

} // namespace

class TestDigestEngine : public QObject {
    Q_OBJECT

private slots:
    void workedValues_data();
    void workedValues();
    void matchesTheModelForEveryClosing();
    void continuesFromThePreviousChainingWords();
    void completionLeavesNoCarriedByte();
    void feedingInPiecesEqualsFeedingWhole();
    void withoutAutoCompleteReturnsNothing();
    void discardedTextLeavesNothingBehind();
};

void TestDigestEngine::workedValues_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("digest");

    // This equals standard MD5, whose length field is also zero for an empty text; "abc" differs
    // because standard MD5 would store its 24 bits.
    QTest::newRow("empty") << QByteArray() << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("4811fa566334806321ac4af209b89a73");
    QTest::newRow("message digest") << QByteArray("message digest") << QByteArray("50919b7bae4b697200ab5ce1fe1727b1");
    QTest::newRow("56 a") << Repeated("a", 56) << QByteArray("0907bae12becf27eeb3ca011290afa67");
    QTest::newRow("63 a") << Repeated("a", 63) << QByteArray("d8154be15aa9c3bad17eb8b125ff8d8c");
    // 120 bytes are one full block and 56 more, so the carried byte is text[63], the digit 3.
    QTest::newRow("digits twelve times") << Repeated("0123456789", 12)
                                         << QByteArray("85b234e753000645348f4256e0fcdb55");
}

void TestDigestEngine::workedValues()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, digest);
    TDigestEngine engine;
    engine.SetAutoComplete(true);
    engine.Reset();
    const QByteArray result = engine.DigestString(text);
    QCOMPARE(result.size(), TDigestEngine::DigestSize);
    QCOMPARE(result.left(2), QByteArray("0;"));
    QCOMPARE(Hex(result), digest);
    engine.Reset();
    QCOMPARE(engine.DigestString(text), result);
}

// Every length of the last block: one padding block up to 55, two from 56 to 63, the carried byte from 56 to 62.
void TestDigestEngine::matchesTheModelForEveryClosing()
{
    TDigestEngine engine;
    engine.SetAutoComplete(true);
    // Sizes 0 to 193 pair every remainder from 0 to 63 with zero, one and two full blocks.
    for (qsizetype size = 0; size <= 64 * 3 + 1; ++size) {
        const QByteArray text = RandomBytes(size);
        engine.Reset();
        QCOMPARE(Hex(engine.DigestString(text)), Hex(ModelDigest(text)));
    }
}

void TestDigestEngine::continuesFromThePreviousChainingWords()
{
    TDigestEngine engine;
    engine.SetAutoComplete(true);
    engine.Reset();
    engine.DigestString("abc");
    // No Reset comes between the two calls, so the same text gives another digest.
    QCOMPARE(Hex(engine.DigestString("abc")), QByteArray("8834b7b56066e18a78700fb1b71d3346"));

    const QByteArray first = RandomBytes(130);
    // 60 bytes reach the padding that uses the carried byte, so passing 0 to the model also checks
    // that byte after the first completion.
    const QByteArray second = RandomBytes(60);
    engine.Reset();
    const QByteArray firstDigest = engine.DigestString(first);
    MD5_CTX chained;
    MD5_Init(&chained);
    // The four words follow the "0;" prefix at offsets 2, 6, 10 and 14; copying them raw needs a
    // little-endian host.
    std::memcpy(&chained.A, firstDigest.constData() + 2, 4);
    std::memcpy(&chained.B, firstDigest.constData() + 6, 4);
    std::memcpy(&chained.C, firstDigest.constData() + 10, 4);
    std::memcpy(&chained.D, firstDigest.constData() + 14, 4);
    QCOMPARE(Hex(engine.DigestString(second)), Hex(ModelDigest(second, 0, &chained)));
}

// A 60-byte text right after a 130-byte one: the earlier completion zeroed byte 63, so no byte of it carries over.
void TestDigestEngine::completionLeavesNoCarriedByte()
{
    TDigestEngine engine;
    engine.SetAutoComplete(true);
    // Filled with 0xff, so a byte left over from this text would change the second digest.
    const QByteArray longText(130, '\xff');
    const QByteArray shortText = RandomBytes(60);
    engine.Reset();
    engine.DigestString(longText);
    engine.Reset();
    QCOMPARE(Hex(engine.DigestString(shortText)), Hex(ModelDigest(shortText, 0)));
}

// Without AutoComplete the text waits for the next call; the buffer's byte 63 then comes from the first piece.
void TestDigestEngine::feedingInPiecesEqualsFeedingWhole()
{
    const QByteArray whole = RandomBytes(64 * 4 + 60);
    // The cuts lie on and around block borders; 0 and 316 leave the first or the last piece empty,
    // and an empty last piece must still complete the digest.
    for (qsizetype cut : {0, 1, 30, 63, 64, 65, 100, 128, 200, 316}) {
        TDigestEngine engine;
        engine.Reset();
        engine.DigestString(whole.left(cut));
        // Switched on only before the last piece, as completing after the first would close the
        // digest too early.
        engine.SetAutoComplete(true);
        QCOMPARE(Hex(engine.DigestString(whole.mid(cut))), Hex(ModelDigest(whole)));
    }
}

void TestDigestEngine::withoutAutoCompleteReturnsNothing()
{
    TDigestEngine engine;
    QVERIFY(!engine.AutoComplete());
    QVERIFY(engine.DigestString("abc").isEmpty());
}

// A text fed in part and let go, as when building an image fails: the next digest is that of its own text alone.
void TestDigestEngine::discardedTextLeavesNothingBehind()
{
    const QByteArray text = RandomBytes(1000);
    for (qsizetype fed : {1, 60, 64, 130, 1000}) {
        TDigestEngine engine;
        engine.Reset();
        engine.DigestString(text.left(fed));
        engine.Discard();
        // Discard leaves AutoComplete on, so the digest below needs no SetAutoComplete call.
        QVERIFY(engine.AutoComplete());
        engine.Reset();
        QCOMPARE(Hex(engine.DigestString(text)), Hex(ModelDigest(text)));
    }
}

QTEST_GUILESS_MAIN(TestDigestEngine)
#include "TestDigestEngine.moc"
