#include "SealedImage.h"

#include <QTest>

using SealedImage::TCost;
using SealedImage::TFailure;

Q_DECLARE_METATYPE(SealedImage::TFailure)

namespace {

// The cheapest cost the format allows: the derivation takes microseconds, so that every byte can be tried.
constexpr TCost Cheap{1, 8};

// The vault image of "Bank/bob/s3cr[e9]t|Mail/anna/x7|Shop//" under "pw" (TestVault), sealed under "pw" at the cost
// {1 pass, 8 KiB} with the salt 10 11 ... 1f and the nonce 40 41 ... 57: built from the layout in the README with
// libsodium called directly, not through this code.
const QByteArray Image = QByteArray::fromHex("474b461cc21051c5fd135ac1338a063ddb547632161e1c72151f1573044314029e04763d1"
                                             "6191b72161e19117408407124181800");
const QByteArray Documented = QByteArray::fromHex(
    "545245534f524958010100000008000000101112131415161718191a1b1c1d1e1f404142434445464748494a4b4c4d4e"
    "4f5051525354555657af01b18bf41ad6df48bb8a3a6b98943dc29b546afd8b29c43514e5bc0b7ac6e7480174a3830b18"
    "5bc5f0cd2f769c3b48adbb3c52976a780acbf99114440235f81402a0bf");

QByteArray AllBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(static_cast<char>(i));
    return bytes;
}

QByteArray WithCost(QByteArray content, quint32 passes, quint32 memoryKiB)
{
    for (int i = 0; i < 4; ++i) {
        content[9 + i] = static_cast<char>((passes >> (8 * i)) & 0xff);
        content[13 + i] = static_cast<char>((memoryKiB >> (8 * i)) & 0xff);
    }
    return content;
}

TFailure Unseal(const QByteArray& content, const QByteArray& password, QByteArray* image = nullptr)
{
    TSecretBytes opened(QByteArrayView("left over"));
    const TFailure failure = SealedImage::Unseal(content, password, opened);
    if (failure != TFailure::None && !opened.IsEmpty())
        qFatal("an envelope that did not open left bytes behind");
    if (image)
        *image = opened.View().toByteArray();
    return failure;
}

} // namespace

class TestSealedImage : public QObject {
    Q_OBJECT

private slots:
    void layout();
    void opensAFileMadeFromTheDocumentedLayout();
    void roundTrip_data();
    void roundTrip();
    void wrongPasswordDoesNotOpen_data();
    void wrongPasswordDoesNotOpen();
    void everyChangedByteIsRefused_data();
    void everyChangedByteIsRefused();
    void cutOrLengthenedDoesNotOpen();
    void headerLimits_data();
    void headerLimits();
    void toldApartByTheMagic_data();
    void toldApartByTheMagic();
};

void TestSealedImage::layout()
{
    const QByteArray sealed = SealedImage::Seal(Image, "pw", {2, 16});
    QCOMPARE(SealedImage::HeaderSize, 57);
    QCOMPARE(sealed.size(), 57 + Image.size() + 16);
    QCOMPARE(sealed.left(8), QByteArray("TRESORIX"));
    QCOMPARE(sealed.mid(8, 9).toHex(), QByteArray("010200000010000000"));
    const auto header = SealedImage::ReadHeader(sealed);
    QVERIFY(header);
    QCOMPARE(header->Version, 1);
    QCOMPARE(header->Cost.Passes, 2u);
    QCOMPARE(header->Cost.MemoryKiB, 16u);
    QVERIFY(!sealed.contains(Image.left(8)));

    // Salt, nonce and so the whole body are new at every seal.
    const QByteArray again = SealedImage::Seal(Image, "pw", {2, 16});
    QCOMPARE(again.left(17), sealed.left(17));
    QVERIFY(again.mid(17, 16) != sealed.mid(17, 16));
    QVERIFY(again.mid(33, 24) != sealed.mid(33, 24));
    QVERIFY(again.mid(57) != sealed.mid(57));

    QCOMPARE(SealedImage::ReadHeader(SealedImage::Seal(Image, "pw")).value().Cost.MemoryKiB,
             SealedImage::DefaultCost.MemoryKiB);
}

void TestSealedImage::opensAFileMadeFromTheDocumentedLayout()
{
    QByteArray image;
    QCOMPARE(Unseal(Documented, "pw", &image), TFailure::None);
    QCOMPARE(image.toHex(), Image.toHex());
}

void TestSealedImage::roundTrip_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("a vault image") << Image << QByteArray("pw");
    QTest::newRow("empty master password") << Image << QByteArray();
    QTest::newRow("code page bytes in the password") << Image << QByteArray("p\xe4\xdf w\x80rd\x01");
    QTest::newRow("no bytes") << QByteArray() << QByteArray("pw");
    QTest::newRow("every byte value") << AllBytes() << QByteArray("pw");
    QTest::newRow("a large image") << AllBytes().repeated(400) << QByteArray("pw");
}

void TestSealedImage::roundTrip()
{
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, password);
    QByteArray opened;
    QCOMPARE(Unseal(SealedImage::Seal(image, password, Cheap), password, &opened), TFailure::None);
    QCOMPARE(opened, image);
}

void TestSealedImage::wrongPasswordDoesNotOpen_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("another") << QByteArray("px");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte more") << QByteArray("pw ");
    QTest::newRow("upper case") << QByteArray("PW");
}

void TestSealedImage::wrongPasswordDoesNotOpen()
{
    QFETCH(QByteArray, password);
    QCOMPARE(Unseal(Documented, password), TFailure::DoesNotOpen);
}

void TestSealedImage::everyChangedByteIsRefused_data()
{
    QTest::addColumn<int>("flip");
    QTest::newRow("lowest bit") << 0x01;
    QTest::newRow("highest bit") << 0x80;
    QTest::newRow("every bit") << 0xff;
}

// Each byte of the header and of the body, changed on its own: never opened, never a byte of the image given out.
// The version byte names a version that does not exist, a cost byte may ask for more than is accepted; every other
// change is found by the cipher's check.
void TestSealedImage::everyChangedByteIsRefused()
{
    QFETCH(int, flip);
    for (qsizetype at = 0; at < Documented.size(); ++at) {
        QByteArray changed = Documented;
        changed[at] = static_cast<char>(changed[at] ^ flip);
        QVERIFY2(SealedImage::IsSealed(changed), qPrintable(QString::number(at)));
        const TFailure failure = Unseal(changed, "pw");
        if (at == 8)
            QCOMPARE(failure, TFailure::UnknownVersion);
        else if (at >= 9 && at < 17 && failure == TFailure::CostRefused)
            continue;
        else
            QVERIFY2(failure == TFailure::DoesNotOpen, qPrintable(QStringLiteral("byte %1").arg(at)));
    }
}

void TestSealedImage::cutOrLengthenedDoesNotOpen()
{
    for (qsizetype size = SealedImage::MagicSize; size < Documented.size(); ++size)
        QCOMPARE(Unseal(Documented.left(size), "pw"), TFailure::DoesNotOpen);
    QCOMPARE(Unseal(Documented + '\0', "pw"), TFailure::DoesNotOpen);
    QCOMPARE(Unseal(Documented + Documented, "pw"), TFailure::DoesNotOpen);
}

void TestSealedImage::headerLimits_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<quint32>("passes");
    QTest::addColumn<quint32>("memoryKiB");
    QTest::addColumn<TFailure>("failure"); // None: accepted (only checked, never derived here)

    const quint32 gib = 1024 * 1024;
    QTest::newRow("the default") << 1 << SealedImage::DefaultCost.Passes << SealedImage::DefaultCost.MemoryKiB
                                 << TFailure::None;
    QTest::newRow("version 0") << 0 << 1u << 8u << TFailure::UnknownVersion;
    QTest::newRow("version 2") << 2 << 1u << 8u << TFailure::UnknownVersion;
    QTest::newRow("no pass") << 1 << 0u << 8u << TFailure::CostRefused;
    QTest::newRow("the most passes") << 1 << 64u << 8u << TFailure::None;
    QTest::newRow("one pass too many") << 1 << 65u << 8u << TFailure::CostRefused;
    QTest::newRow("4 KiB") << 1 << 1u << 4u << TFailure::CostRefused;
    QTest::newRow("1 GiB, 8 passes") << 1 << 8u << gib << TFailure::None;
    QTest::newRow("1 GiB, 9 passes: too much work") << 1 << 9u << gib << TFailure::CostRefused;
    QTest::newRow("1 GiB and 1 KiB") << 1 << 1u << gib + 1 << TFailure::CostRefused;
    QTest::newRow("4 TiB") << 1 << 1u << 0xffffffffu << TFailure::CostRefused;
    QTest::newRow("the largest numbers") << 1 << 0xffffffffu << 0xffffffffu << TFailure::CostRefused;
}

// A header that asks too much is refused before anything is derived: a hostile file costs nothing.
void TestSealedImage::headerLimits()
{
    QFETCH(int, version);
    QFETCH(quint32, passes);
    QFETCH(quint32, memoryKiB);
    QFETCH(TFailure, failure);
    QByteArray content = WithCost(Documented, passes, memoryKiB);
    content[8] = static_cast<char>(version);
    const auto header = SealedImage::ReadHeader(content);
    QVERIFY(header);
    QCOMPARE(SealedImage::Check(*header), failure);
    if (failure != TFailure::None)
        QCOMPARE(Unseal(content, "pw"), failure);
}

void TestSealedImage::toldApartByTheMagic_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("sealed");
    QTest::newRow("a protected key file") << Documented << true;
    QTest::newRow("the magic alone") << QByteArray("TRESORIX") << true;
    QTest::newRow("one byte of the magic changed") << QByteArray("TRESOR1X") << true;
    QTest::newRow("two bytes changed") << QByteArray("TRES0R1X") + Documented.mid(8) << false;
    QTest::newRow("a vault image") << Image << false;
    QTest::newRow("an image under the empty password") << QByteArray("0;\xd4\x1d\x8c\xd9\x8f\x00\xb2\x04", 10) << false;
    QTest::newRow("shorter than the magic") << QByteArray("TRESORI") << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void TestSealedImage::toldApartByTheMagic()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, sealed);
    QCOMPARE(SealedImage::IsSealed(content), sealed);
}

QTEST_GUILESS_MAIN(TestSealedImage)
#include "TestSealedImage.moc"
