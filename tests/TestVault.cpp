#include "DigestEngine.h"
#include "EntryCodec.h"
#include "EntryNotation.h"
#include "ListItems.h"
#include "ScriptedVaultHost.h"
#include "SealedImage.h"
#include "Vault.h"

#include <QTest>

using namespace EntryNotation;

namespace {

const QList<QByteArray> SomeEntries = {"Mail", "anna", "x7", "Bank", "bob", "s3cr\xe9t", "Shop", "", ""};
const char* SomeRows = "Bank/bob/s3cr[e9]t|Mail/anna/x7|Shop//";

// The cheapest key derivation the format allows, so that a test can open a protected file again and again.
constexpr SealedImage::TCost Cheap{1, 8};

} // namespace

class TestVault : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyListImage();
    void imageIsDigestAndTrimmedTextScrambled();
    void longImageIsTheWholeTextDigestedAndScrambled_data();
    void longImageIsTheWholeTextDigestedAndScrambled();
    void openUnderTheSamePasswordAsksNothing_data();
    void openUnderTheSamePasswordAsksNothing();
    void mismatchAsksTwoQuestions_data();
    void mismatchAsksTwoQuestions();
    void retryWithAnotherPassword();
    void retriesUntilTheUserGivesUp();
    void shortImagesNeverVerify_data();
    void shortImagesNeverVerify();
    void probeSkipsTheCheck();
    void modifiedFollowsTheSnapshot();
    void vaultImageSize();
    void cardImage_data();
    void cardImage();
    void cardImageFoundAgainUnderTheRetriedPassword();
    void keyFileInEitherFormat_data();
    void keyFileInEitherFormat();
    void protectedKeyFileUnderAWrongPassword();
    void changedProtectedKeyFileAsksNothingAboutUnverifiedData();
    void protectedKeyFileBeyondTheLimitsTriesNoPassword();
    void formatsSideBySide();

private:
    // SomeEntries under "pw", sealed at the cheapest cost; the list is left with "Old/o/o" under "other".
    QByteArray CheapProtectedKeyFile();
    TListItems* FList = nullptr;
    TScriptedVaultHost* FHost = nullptr;
    TVault* FVault = nullptr;
};

void TestVault::init()
{
    FList = new TListItems;
    FHost = new TScriptedVaultHost;
    FVault = new TVault(*FList, *FHost);
    FHost->Vault = FVault;
}

void TestVault::cleanup()
{
    QVERIFY2(FHost->Answers.isEmpty(), "the script holds answers to questions that were never asked");
    delete FVault;
    delete FHost;
    delete FList;
}

void TestVault::emptyListImage()
{
    const QByteArray image = FVault->BuildVaultImage();
    QCOMPARE(image.left(2), QByteArray("0;"));
    QCOMPARE(image.mid(2).toHex(), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(FVault->VaultImageSize(), 18);
}

// The text [1]Bank[2]bob[3]s3cr[e9]t[1]Mail[2]anna[3]x7[1]Shop (the empty fields of Shop trimmed away) behind its
// digest, scrambled with "pw"; worked out apart from this code.
void TestVault::imageIsDigestAndTrimmedTextScrambled()
{
    Fill(*FList, SomeEntries);
    FVault->SetMasterPassword("pw");
    QCOMPARE(
        FVault->BuildVaultImage().toHex(),
        QByteArray("474b461cc21051c5fd135ac1338a063ddb547632161e1c72151f1573044314029e04763d16191b72161e19117408407"
                   "124181800"));
}

// An image far longer than the pieces it is made in equals the image of the whole text made in one go: the digest of
// the trimmed text, and both scrambled with one key stream. The key's length does not divide the pieces.
void TestVault::longImageIsTheWholeTextDigestedAndScrambled_data()
{
    QTest::addColumn<QByteArray>("lastPassword"); // of the entry that comes last

    QTest::newRow("last field kept whole") << QByteArray("end");
    QTest::newRow("blanks at the end trimmed") << QByteArray("end \t ");
    QTest::newRow("last entry's fields empty") << QByteArray();
}

void TestVault::longImageIsTheWholeTextDigestedAndScrambled()
{
    QFETCH(QByteArray, lastPassword);
    QList<QByteArray> fields;
    for (int i = 0; i < 3000; ++i)
        fields << "Account " + QByteArray::number(i) << "user" + QByteArray::number(i * 7) << QByteArray(i % 23, 'p');
    fields << "zzzz" << (lastPassword.isEmpty() ? QByteArray() : QByteArray("u")) << lastPassword;
    Fill(*FList, fields);
    FList->Item(5).AddSubItem("a third sub-item, no part of the text");
    const QByteArray password = "seven!!";
    FVault->SetMasterPassword(password);

    QByteArray text = EntriesToText(*FList);
    TrimTrailingBlanks(text);
    QVERIFY(text.size() > 100000);
    TDigestEngine engine;
    engine.SetAutoComplete(true);
    QByteArray expected = engine.DigestString(text) + text;
    ScrambleText(password, expected);
    QCOMPARE(FVault->BuildVaultImage(), expected);
    QCOMPARE(FVault->VaultImageSize(), expected.size());
}

void TestVault::openUnderTheSamePasswordAsksNothing_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("empty master password") << QByteArray();
    QTest::newRow("one byte") << QByteArray("k");
    QTest::newRow("code page bytes") << QByteArray("p\xe4\xdf w\x80rd");
}

void TestVault::openUnderTheSamePasswordAsksNothing()
{
    QFETCH(QByteArray, password);
    Fill(*FList, SomeEntries);
    FVault->SetMasterPassword(password);
    const QByteArray image = FVault->BuildVaultImage();
    FList->Clear();

    QCOMPARE(FVault->OpenVaultImage(image), TVault::TOpenResult::Verified);
    QCOMPARE(Rows(*FList), Rows(SomeRows));
    QVERIFY(FHost->Asked.isEmpty());
}

void TestVault::mismatchAsksTwoQuestions_data()
{
    QTest::addColumn<QByteArray>("openWith");
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<TVault::TOpenResult>("result");
    QTest::addColumn<QStringList>("rows");

    const QStringList unchanged = Rows("Old/o/o");
    QTest::newRow("wrong password, No, No")
        << QByteArray("other") << QList<bool>{false, false} << TVault::TOpenResult::NotLoaded << unchanged;
    QTest::newRow("empty password, No, No")
        << QByteArray() << QList<bool>{false, false} << TVault::TOpenResult::NotLoaded << unchanged;
    // The unchecked text part of an image made under "pw" and unscrambled with "pw" again: the right data.
    QTest::newRow("right password, damaged digest, No, Yes")
        << QByteArray("pw") << QList<bool>{false, true} << TVault::TOpenResult::Unverified << Rows(SomeRows);
}

void TestVault::mismatchAsksTwoQuestions()
{
    QFETCH(QByteArray, openWith);
    QFETCH(QList<bool>, answers);
    QFETCH(TVault::TOpenResult, result);
    QFETCH(QStringList, rows);

    Fill(*FList, SomeEntries);
    FVault->SetMasterPassword("pw");
    QByteArray image = FVault->BuildVaultImage();
    if (openWith == "pw")
        image[5] = static_cast<char>(image[5] ^ 0x40); // a damaged digest byte
    FList->Clear();
    Fill(*FList, {"Old", "o", "o"});
    FVault->SetMasterPassword(openWith);
    FHost->Answers = answers;

    QCOMPARE(FVault->OpenVaultImage(image), result);
    QCOMPARE(Rows(*FList), rows);
    QCOMPARE(FHost->Asked, QList({TScriptedVaultHost::TryAnother, TScriptedVaultHost::UseUnverified}));
    QCOMPARE(FHost->PasswordsAskedFor, 0);
}

void TestVault::retryWithAnotherPassword()
{
    Fill(*FList, SomeEntries);
    FVault->SetMasterPassword("right");
    const QByteArray image = FVault->BuildVaultImage();
    FList->Clear();
    FVault->SetMasterPassword("wrong");
    FHost->Answers = {true};
    FHost->NewPasswords = {"right"};

    QCOMPARE(FVault->OpenVaultImage(image), TVault::TOpenResult::Verified);
    QCOMPARE(Rows(*FList), Rows(SomeRows));
    QCOMPARE(FHost->PasswordsAskedFor, 1);
    QCOMPARE(FVault->MasterPassword().toByteArray(), QByteArray("right"));
}

void TestVault::retriesUntilTheUserGivesUp()
{
    FVault->SetMasterPassword("right");
    const QByteArray image = FVault->BuildVaultImage();
    Fill(*FList, {"Old", "o", "o"});
    FVault->SetMasterPassword("wrong");
    FHost->Answers = {true, true, false, false};
    FHost->NewPasswords = {"still wrong", "again wrong"};

    QCOMPARE(FVault->OpenVaultImage(image), TVault::TOpenResult::NotLoaded);
    QCOMPARE(FHost->PasswordsAskedFor, 2);
    QCOMPARE(FHost->Asked.size(), 4);
    QCOMPARE(Rows(*FList), Rows("Old/o/o"));
}

void TestVault::shortImagesNeverVerify_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("17 bytes of a valid image")
        << QByteArray("0;").append(QByteArray::fromHex("d41d8cd98f00b204e9800998ecf842"));
}

void TestVault::shortImagesNeverVerify()
{
    QFETCH(QByteArray, image);
    FHost->Answers = {false, false};
    QCOMPARE(FVault->OpenVaultImage(image), TVault::TOpenResult::NotLoaded);
    QCOMPARE(FHost->Asked.size(), 2);
}

// With the check switched off, the unscrambled image is read as a bare vault text: a proper image starts with "0;",
// so the list ends up empty even under the right master password. Nothing read so counts as verified.
void TestVault::probeSkipsTheCheck()
{
    Fill(*FList, SomeEntries);
    FVault->SetMasterPassword("pw");
    const QByteArray image = FVault->BuildVaultImage();
    FHost->CheckSwitchedOff = true;

    QCOMPARE(FVault->OpenVaultImage(image), TVault::TOpenResult::Unverified);
    QCOMPARE(FList->Count(), 0);

    QByteArray bare = Text("[1]A[2]u[3]p");
    ScrambleText("pw", bare);
    QCOMPARE(FVault->OpenVaultImage(bare), TVault::TOpenResult::Unverified);
    QCOMPARE(Rows(*FList), Rows("A/u/p"));
    QVERIFY(FHost->Asked.isEmpty());
}

void TestVault::modifiedFollowsTheSnapshot()
{
    FVault->TakeSnapshot();
    QCOMPARE(FVault->Snapshot().size(), 18);
    QVERIFY(!FVault->IsModified());

    Fill(*FList, {"A", "u", "p"});
    QVERIFY(FVault->IsModified());
    FList->Delete(0);
    QVERIFY(!FVault->IsModified());

    FVault->SetMasterPassword("new");
    QVERIFY(FVault->IsModified());
    FVault->TakeSnapshot();
    QVERIFY(!FVault->IsModified());

    // Trailing blanks of the last field are not stored, so they make no change.
    Fill(*FList, {"A", "u", "p"});
    FVault->TakeSnapshot();
    FList->Item(0).SetSubItem(1, "p  ");
    QVERIFY(!FVault->IsModified());
    FList->Item(0).SetSubItem(1, "P");
    QVERIFY(FVault->IsModified());
}

void TestVault::vaultImageSize()
{
    Fill(*FList, {"A", "u", "p", "B", "", ""});
    // [1]A[2]u[3]p[1]B[2][3] loses its trailing 0x02 0x03.
    QCOMPARE(FVault->VaultImageSize(), 18 + 8);
}

void TestVault::cardImage_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::addColumn<QByteArray>("openWith");
    QTest::addColumn<bool>("endsInBlanks"); // the image's own last byte is 0x00 to 0x20

    // 'p' ^ 'k' = 0x1B: the image's last byte goes with the zero fill.
    QTest::newRow("last byte taken for fill")
        << QByteArray("k") << QList<QByteArray>{"A", "u", "p"} << QByteArray("k") << true;
    QTest::newRow("last two bytes taken for fill")
        << QByteArray("k") << QList<QByteArray>{"A", "u", "pp"} << QByteArray("k") << true;
    QTest::newRow("ordinary image") << QByteArray("0z") << QList<QByteArray>{"A", "u", "p"} << QByteArray("0z")
                                    << false;
    QTest::newRow("empty list") << QByteArray("0z") << QList<QByteArray>{} << QByteArray("0z") << false;
    QTest::newRow("wrong password") << QByteArray("k") << QList<QByteArray>{"A", "u", "p"} << QByteArray("x") << true;
}

// A card holds the image and zero bytes up to its size; the image's end is found again, also when its own last
// bytes look like fill.
void TestVault::cardImage()
{
    QFETCH(QByteArray, password);
    QFETCH(QList<QByteArray>, fields);
    QFETCH(QByteArray, openWith);
    QFETCH(bool, endsInBlanks);
    Fill(*FList, fields);
    FVault->SetMasterPassword(password);
    const QByteArray image = FVault->BuildVaultImage();
    QCOMPARE(static_cast<unsigned char>(image.back()) <= 0x20, endsInBlanks);
    const QByteArray memory = image + QByteArray(256 - image.size(), '\0');
    QByteArray trimmed = memory;
    TrimTrailingBlanks(trimmed);
    FList->Clear();
    FVault->SetMasterPassword(openWith);

    const QByteArray found = FVault->CardImage(memory).toByteArray();
    if (openWith != password) {
        QCOMPARE(found, trimmed); // nothing verifies: opening it asks
        return;
    }
    QCOMPARE(found, image);
    QCOMPARE(FVault->OpenCardImage(memory), TVault::TOpenResult::Verified);
    QVERIFY(FHost->Asked.isEmpty());
    QCOMPARE(FList->Count(), fields.size() / 3);

    FHost->CheckSwitchedOff = true;
    QCOMPARE(FVault->CardImage(memory), trimmed);
}

// The first load of a run has no master password yet; the right one comes at the retry. The image's end must be
// looked for again under it, or its last bytes stay cut off with the fill.
void TestVault::cardImageFoundAgainUnderTheRetriedPassword()
{
    Fill(*FList, {"A", "u", "S3cret!pw"});
    FVault->SetMasterPassword("k");
    const QByteArray image = FVault->BuildVaultImage();
    QVERIFY(static_cast<unsigned char>(image.back()) <= 0x20);
    FList->Clear();
    FVault->BurnMasterPassword();
    FHost->Answers = {true};
    FHost->NewPasswords = {"k"};

    QCOMPARE(FVault->OpenCardImage(image + QByteArray(100, '\0')), TVault::TOpenResult::Verified);
    QCOMPARE(Rows(*FList), Rows("A/u/S3cret!pw"));
}

QByteArray TestVault::CheapProtectedKeyFile()
{
    Fill(*FList, SomeEntries);
    FVault->SetMasterPassword("pw");
    const QByteArray sealed = SealedImage::Seal(FVault->BuildVaultImage(), "pw", Cheap);
    FList->Clear();
    Fill(*FList, {"Old", "o", "o"});
    FVault->SetMasterPassword("other");
    return sealed;
}

void TestVault::keyFileInEitherFormat_data()
{
    QTest::addColumn<TVault::TFormat>("format");
    QTest::newRow("compatible") << TVault::TFormat::Compatible;
    QTest::newRow("protected") << TVault::TFormat::Protected;
}

// Written in the format asked for, at the default cost, and opened in a vault that starts compatible: the list comes
// back without a question, and the vault takes on the file's format. The compatible content is the vault image itself.
void TestVault::keyFileInEitherFormat()
{
    QFETCH(TVault::TFormat, format);
    Fill(*FList, SomeEntries);
    FVault->SetMasterPassword("pw");
    const QByteArray content = FVault->BuildKeyFile(format);
    QCOMPARE(SealedImage::IsSealed(content), format == TVault::TFormat::Protected);
    if (format == TVault::TFormat::Compatible)
        QCOMPARE(content, FVault->BuildVaultImage());
    else
        QCOMPARE(SealedImage::ReadHeader(content).value().Cost.Passes, SealedImage::DefaultCost.Passes);

    TListItems list;
    TScriptedVaultHost host;
    TVault vault(list, host);
    vault.SetMasterPassword("pw");
    QCOMPARE(vault.Format(), TVault::TFormat::Compatible);
    QCOMPARE(vault.OpenKeyFile(content), TVault::TOpenResult::Verified);
    QCOMPARE(Rows(list), Rows(SomeRows));
    QVERIFY(host.Asked.isEmpty());
    QCOMPARE(vault.Format(), format);
}

void TestVault::protectedKeyFileUnderAWrongPassword()
{
    const QByteArray sealed = CheapProtectedKeyFile();
    FHost->Answers = {false};
    QCOMPARE(FVault->OpenKeyFile(sealed), TVault::TOpenResult::NotLoaded);
    QCOMPARE(Rows(*FList), Rows("Old/o/o"));
    QCOMPARE(FHost->Asked, QList{TScriptedVaultHost::TryAnotherToUnseal});
    QCOMPARE(FVault->Format(), TVault::TFormat::Compatible);
    QCOMPARE(FVault->MasterPassword().toByteArray(), QByteArray("other"));

    // Another password, wrong again, then the right one.
    FHost->Asked.clear();
    FHost->Answers = {true, true};
    FHost->NewPasswords = {"still wrong", "pw"};
    QCOMPARE(FVault->OpenKeyFile(sealed), TVault::TOpenResult::Verified);
    QCOMPARE(Rows(*FList), Rows(SomeRows));
    QCOMPARE(FHost->Asked, QList<TScriptedVaultHost::TQuestion>(2, TScriptedVaultHost::TryAnotherToUnseal));
    QCOMPARE(FVault->Format(), TVault::TFormat::Protected);
}

// Every byte changed on its own, and the file cut short: under the right password nothing loads, and the only
// question is whether to try another password; never whether to use what did not verify.
void TestVault::changedProtectedKeyFileAsksNothingAboutUnverifiedData()
{
    const QByteArray sealed = CheapProtectedKeyFile();
    FVault->SetMasterPassword("pw");
    QList<QByteArray> damaged;
    for (qsizetype at = 0; at < sealed.size(); ++at) {
        QByteArray changed = sealed;
        changed[at] = static_cast<char>(changed[at] ^ 0x5a);
        damaged.append(changed);
    }
    for (qsizetype size = SealedImage::MagicSize; size < sealed.size(); size += 7)
        damaged.append(sealed.left(size));
    for (const QByteArray& content : std::as_const(damaged)) {
        FHost->Asked.clear();
        FHost->Refused.clear();
        FHost->Answers = {false};
        QCOMPARE(FVault->OpenKeyFile(content), TVault::TOpenResult::NotLoaded);
        QCOMPARE(Rows(*FList), Rows("Old/o/o"));
        if (FHost->Refused.isEmpty()) {
            QCOMPARE(FHost->Asked, QList{TScriptedVaultHost::TryAnotherToUnseal});
        } else {
            QCOMPARE(FHost->Asked, QList<TScriptedVaultHost::TQuestion>());
            FHost->Answers.clear();
        }
    }
    QCOMPARE(FVault->Format(), TVault::TFormat::Compatible);
}

void TestVault::protectedKeyFileBeyondTheLimitsTriesNoPassword()
{
    QByteArray sealed = CheapProtectedKeyFile();
    sealed[16] = '\x7f'; // 2 TiB
    QCOMPARE(FVault->OpenKeyFile(sealed), TVault::TOpenResult::NotLoaded);
    QCOMPARE(FHost->Refused, QList{SealedImage::TFailure::CostRefused});
    QVERIFY(FHost->Asked.isEmpty());
    QCOMPARE(Rows(*FList), Rows("Old/o/o"));
}

// One vault opens files of both formats in turn; its format is that of the last file that loaded.
void TestVault::formatsSideBySide()
{
    const QByteArray sealed = CheapProtectedKeyFile();
    Fill(*FList, {"C", "c", "c"});
    const QByteArray compatible = FVault->BuildKeyFile(TVault::TFormat::Compatible);
    FList->Clear();
    FVault->SetMasterPassword("pw");
    QCOMPARE(FVault->OpenKeyFile(sealed), TVault::TOpenResult::Verified);
    QCOMPARE(FVault->Format(), TVault::TFormat::Protected);
    FVault->SetMasterPassword("other");
    QCOMPARE(FVault->OpenKeyFile(compatible), TVault::TOpenResult::Verified);
    QCOMPARE(Rows(*FList), Rows("C/c/c|Old/o/o"));
    QCOMPARE(FVault->Format(), TVault::TFormat::Compatible);
    QVERIFY(FHost->Asked.isEmpty());
}

QTEST_GUILESS_MAIN(TestVault)
#include "TestVault.moc"
