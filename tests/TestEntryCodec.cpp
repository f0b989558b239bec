#include "BurnString.h"
#include "EntryCodec.h"
#include "EntryNotation.h"
#include "ListItems.h"
#include "MemoryScan.h"
#include "SecureMemory.h"

#include <QTest>

using namespace EntryNotation;

class TestEntryCodec : public QObject {
    Q_OBJECT

private slots:
    void entriesToText_data();
    void entriesToText();
    void textToEntries_data();
    void textToEntries();
    void textToEntriesReplacesTheList();
    void storedListsComeBack_data();
    void storedListsComeBack();
    void missingSeparatorsTakeLinearTime();
    void rowsReadGiveBackTheirBytes_data();
    void rowsReadGiveBackTheirBytes();
    void scramble_data();
    void scramble();
    void scrambleTwiceGivesTheTextBack();
    void trimTrailingBlanks_data();
    void trimTrailingBlanks();
};

void TestEntryCodec::entriesToText_data()
{
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty list") << QList<QByteArray>{} << QByteArray();
    QTest::newRow("one row of empty fields") << QList<QByteArray>{"", "", ""} << Text("[1][2][3]");
    QTest::newRow("two rows in list order")
        << QList<QByteArray>{"Mail", "anna", "x7", "Bank", "bob", ""} << Text("[1]Bank[2]bob[3][1]Mail[2]anna[3]x7");
    QTest::newRow("bytes kept as they are") << QList<QByteArray>{Text("K[e4]se"), Text("[0d][0a]"), Text("[00][ff]")}
                                            << Text("[1]K[e4]se[2][0d][0a][3][00][ff]");
}

void TestEntryCodec::entriesToText()
{
    QFETCH(QList<QByteArray>, fields);
    QFETCH(QByteArray, text);
    TListItems list;
    Fill(list, fields);
    QCOMPARE(Show(EntriesToText(list)), Show(text));
}

void TestEntryCodec::textToEntries_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("empty text") << QByteArray() << Rows("");
    QTest::newRow("a lone 0x01") << Text("[1]") << Rows("");
    QTest::newRow("not starting with 0x01") << Text("0;abc[1]A[2]u[3]p") << Rows("");
    QTest::newRow("one entry") << Text("[1]A[2]u[3]p") << Rows("A/u/p");
    QTest::newRow("two entries, sorted by Account") << Text("[1]B[2]v[3]q[1]A[2]u[3]p") << Rows("A/u/p|B/v/q");
    QTest::newRow("trailing 0x01 leaves no empty row") << Text("[1]A[2]u[3]p[1]") << Rows("A/u/p");
    QTest::newRow("0x02 inside the Username") << Text("[1]A[2]u[2]w[3]p") << Rows("A/u[2]w/p");
    QTest::newRow("0x03 inside the Password") << Text("[1]A[2]u[3]p[3]x") << Rows("A/u/p[3]x");
    QTest::newRow("0x02 after the Password's start stays in it") << Text("[1]A[2]u[3]p[2]x") << Rows("A/u/p[2]x");
    QTest::newRow("empty Account kept when not last") << Text("[1][2]u[3]p[1]B[2]v[3]q") << Rows("/u/p|B/v/q");
    // Setting an empty Account on a new row changes nothing and does not sort: the row stays where it was appended.
    QTest::newRow("empty Account kept when last and whole") << Text("[1]B[2]v[3]q[1][2]u[3]p") << Rows("B/v/q|/u/p");
    QTest::newRow("empty Username and Password") << Text("[1]A[2][3]") << Rows("A//");
    QTest::newRow("Account runs past 0x01 to the next 0x02") << Text("[1]A[1]B[2]v[3]q") << Rows("A[1]B/v/q");
    QTest::newRow("Account runs past 0x03 and 0x01") << Text("[1]A[3]p[1]B[2]v[3]q") << Rows("A[3]p[1]B/v/q");
    QTest::newRow("Username runs past 0x01 to the next 0x03") << Text("[1]A[2]u[1]B[2]v[3]q") << Rows("A/u[1]B[2]v/q");

    // Endings that the trimming of a stored text cuts short: a separator that no longer follows stands for an empty
    // field.
    QTest::newRow("trimmed: empty Password") << Text("[1]A[2]u") << Rows("A/u/");
    QTest::newRow("trimmed: empty Username and Password") << Text("[1]A") << Rows("A//");
    QTest::newRow("trimmed: last of two") << Text("[1]A[2]u[3]p[1]C") << Rows("A/u/p|C//");
    QTest::newRow("trimmed: only empty Account, Username") << Text("[1][2]u") << Rows("/u/");
    QTest::newRow("trimmed to nothing but 0x01") << Text("[1]A[2]u[3]p[1][1]") << Rows("A/u/p|//");
}

void TestEntryCodec::textToEntries()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, rows);
    TListItems list;
    TextToEntries(list, text);
    QCOMPARE(Rows(list), rows);
}

void TestEntryCodec::textToEntriesReplacesTheList()
{
    TListItems list;
    Fill(list, {"Old", "o", "o"});
    TextToEntries(list, Text("garbage"));
    QCOMPARE(list.Count(), 0);
}

void TestEntryCodec::storedListsComeBack_data()
{
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("empty Password last") << QList<QByteArray>{"A", "u", ""} << Rows("A/u/");
    QTest::newRow("empty Username and Password last") << QList<QByteArray>{"A", "", ""} << Rows("A//");
    QTest::newRow("empty Username last") << QList<QByteArray>{"A", "", "p"} << Rows("A//p");
    QTest::newRow("all Accounts empty") << QList<QByteArray>{"", "u", "p", "", "v", "q"} << Rows("/u/p|/v/q");
    QTest::newRow("empty trailing fields in every row")
        << QList<QByteArray>{"B", "", "", "A", "u", ""} << Rows("A/u/|B//");
    QTest::newRow("blanks and controls at the very end are lost")
        << QList<QByteArray>{"A", "u", Text("p [09][00]")} << Rows("A/u/p");
    QTest::newRow("blanks inside a field stay") << QList<QByteArray>{"A b", " u ", " p"} << Rows("A b/ u / p");
}

// What the vault stores is the text without its trailing bytes 0x00 to 0x20.
void TestEntryCodec::storedListsComeBack()
{
    QFETCH(QList<QByteArray>, fields);
    QFETCH(QStringList, rows);
    TListItems written;
    Fill(written, fields);
    QByteArray text = EntriesToText(written);
    TrimTrailingBlanks(text);

    TListItems read;
    TextToEntries(read, text);
    QCOMPARE(Rows(read), rows);
}

// Garbage without any 0x02 or 0x03 (a wrong master password used anyway) must not search to the end once per entry.
void TestEntryCodec::missingSeparatorsTakeLinearTime()
{
    QByteArray text;
    for (int i = 0; i < 200000; ++i)
        text.append("\x01x", 2);
    TListItems list;
    TextToEntries(list, text);
    QCOMPARE(list.Count(), 200000);
    QCOMPARE(Rows(list).first(), QStringLiteral("x//"));
}

enum class TChange { None, DeleteFirst, NewPassword, NewAccount, Clear, DeleteLast };

void TestEntryCodec::rowsReadGiveBackTheirBytes_data()
{
    QTest::addColumn<QByteArray>("text");   // SECRET stands for the secret
    QTest::addColumn<bool>("behindSecret"); // the text starts behind the secret in the buffer that is read
    QTest::addColumn<TChange>("change");
    QTest::addColumn<bool>("keptUntilChanged");
    QTest::addColumn<QStringList>("rows"); // after the change

    const QByteArray two = Text("[1]A[2]u[3]SECRET[1]B[2]v[3]q");
    QTest::newRow("a deleted row") << two << false << TChange::DeleteFirst << true << Rows("B/v/q");
    QTest::newRow("a row given a new Password")
        << two << false << TChange::NewPassword << true << Rows("A/u/new|B/v/q");
    QTest::newRow("a row given a new Account")
        << Text("[1]SECRET[2]u[3]p[1]Z[2]z[3]z") << false << TChange::NewAccount << true << Rows("C/u/p|Z/z/z");
    QTest::newRow("a cleared list") << two << false << TChange::Clear << true << Rows("");
    QTest::newRow("the bytes before the text")
        << "SECRET" + Text("[1]A[2]u[3]p") << true << TChange::None << false << Rows("A/u/p");
    QTest::newRow("a text that starts no entry")
        << Text("SECRET[1]A[2]u[3]p") << false << TChange::None << false << Rows("");
    // The row of an entry cut short has a buffer of its own; the text's copy goes at once.
    QTest::newRow("an entry cut short") << Text("[1]A[2]u[3]p[1]B[2]SECRET") << false << TChange::DeleteLast << true
                                        << Rows("A/u/p");
}

// Rows read from a text keep their fields in one copy of it: a row that goes or changes zeroes its own bytes there,
// the rest of the copy stays whole for the other rows, and the copy goes with the last row. Whatever no row keeps is
// zeroed at once. The text is read both ways: taken over in its buffer, and copied from a view.
void TestEntryCodec::rowsReadGiveBackTheirBytes()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, behindSecret);
    QFETCH(TChange, change);
    QFETCH(bool, keptUntilChanged);
    QFETCH(QStringList, rows);

    const QByteArray maskedSecret = MemoryScan::Masked("Vq7#shared-row-pw");
    QByteArray maskedText = MemoryScan::Masked(text.constData());
    maskedText.replace(MemoryScan::Masked("SECRET"), maskedSecret);
    const qsizetype from = behindSecret ? maskedSecret.size() : 0;
    const std::size_t inUse = SecureMemory::InUse();
    for (const bool takenOver : {true, false}) {
        {
            TListItems list;
            QByteArray plain = MemoryScan::Unmasked(maskedText);
            if (takenOver) {
                TSecretBytes buffer(plain);
                BurnString(plain);
                TextToEntries(list, std::move(buffer), from);
            } else {
                TextToEntries(list, QByteArrayView(plain).sliced(from));
                BurnString(plain);
            }
            QCOMPARE(MemoryScan::Find(maskedSecret).isEmpty(), !keptUntilChanged);

            switch (change) {
            case TChange::None: break;
            case TChange::DeleteFirst: list.Delete(0); break;
            case TChange::NewPassword: list.Item(0).SetSubItem(1, "new"); break;
            case TChange::NewAccount: list.Item(0).SetCaption("C"); break;
            case TChange::Clear: list.Clear(); break;
            case TChange::DeleteLast: list.Delete(list.Count() - 1); break;
            }
            QCOMPARE(MemoryScan::Find(maskedSecret), QList<QString>());
            QCOMPARE(Rows(list), rows);
        }
        QCOMPARE(SecureMemory::InUse(), inUse); // the copy went with the last row
    }
}

void TestEntryCodec::scramble_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("scrambled");

    QTest::newRow("empty key leaves the text") << QByteArray() << Text("abc") << Text("abc");
    QTest::newRow("empty text") << QByteArray("key") << QByteArray() << QByteArray();
    QTest::newRow("one-byte key on every byte") << Text("[01]") << Text("[00][10][ff]") << Text("[01][11][fe]");
    // Text byte j goes with key byte (j + 1) mod k: key bytes 1, 2, 0, 1, 2, 0, 1.
    QTest::newRow("key order 1, 2, 0") << Text("[01][02][04]") << Text("[00][00][00][00][00][00][00]")
                                       << Text("[02][04][01][02][04][01][02]");
    QTest::newRow("text shorter than the key") << Text("[01][02][04][08]") << Text("[00]") << Text("[02]");
}

void TestEntryCodec::scramble()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, scrambled);
    ScrambleText(key, text);
    QCOMPARE(Show(text), Show(scrambled));
}

// Long keys and long texts cross the stretches the scrambler works in; compare with the byte-by-byte rule.
void TestEntryCodec::scrambleTwiceGivesTheTextBack()
{
    for (qsizetype keySize : {1, 7, 64, 255, 256, 257, 1000}) {
        QByteArray key(keySize, Qt::Uninitialized);
        for (qsizetype i = 0; i < keySize; ++i)
            key[i] = static_cast<char>(i * 31 + 7);
        QByteArray text(5000, Qt::Uninitialized);
        for (qsizetype i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>(i * 13);
        const QByteArray original = text;

        ScrambleText(key, text);
        for (qsizetype j = 0; j < text.size(); ++j)
            QCOMPARE(static_cast<char>(original[j] ^ key[(j + 1) % keySize]), text[j]);
        UnscrambleText(key, text);
        QCOMPARE(text, original);
    }
}

void TestEntryCodec::trimTrailingBlanks_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("trimmed");

    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("nothing to trim") << Text("a[21]") << Text("a[21]");
    QTest::newRow("0x00 to 0x20") << Text("a[20][00][1f][01][02][03]") << Text("a");
    QTest::newRow("only at the end") << Text(" [01]a[00] ") << Text(" [01]a");
    QTest::newRow("all blank") << Text("[00][20][03]") << QByteArray();
    QTest::newRow("0xA0 is no blank here") << Text("a[a0]") << Text("a[a0]");
}

void TestEntryCodec::trimTrailingBlanks()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, trimmed);
    TrimTrailingBlanks(text);
    QCOMPARE(text, trimmed);
}

QTEST_GUILESS_MAIN(TestEntryCodec)
#include "TestEntryCodec.moc"
