/*
 * Feeds small CSV exports to EntryTable::FromCsv and checks the entries, the summary, the refusal
 * messages and what stays in memory. Each test is driven by a table: its _data function adds the
 * rows, and QFETCH reads them back by column name and type. The sample exports are shared:
 * exports() reads them whole, while refusals() appends one bad row to them, so adding a row to a
 * sample shifts the row numbers expected there. An empty "from" leaves the format to be told by
 * the header; a name asks for that format.
 */
#include "CliError.h"
#include "EntryNotation.h"
#include "EntryTable.h"
#include "ImportFormat.h"
#include "ImportReader.h"
#include "ListItems.h"
#include "MemoryScan.h"

#include <QTest>

using namespace EntryNotation;

namespace {

// Small exports written from each program's documented header.
const QByteArray KeePassXC =
    "\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\",\"Last Modified\",\"Created\"\n"
    "\"Root\",\"Mail\",\"anna@example.org\",\"s3cret\",\"https://mail.example.org\",\"first line\nsecond line\","
    "\"otpauth://totp/Mail?secret=JBFHX9CSUMMI2IFV\",\"0\",\"2024-01-02T10:00:00Z\",\"2024-01-01T10:00:00Z\"\n"
    "\"Root/Shop\",\"\",\"bob\",\"hunter2\",\"https://shop.example.com/login\",\"\",\"\",\"0\","
    "\"2024-01-02T10:00:00Z\",\"2024-01-01T10:00:00Z\"\n"
    "\"Root\",\"Wifi\",\"\",\"\",\"\",\"the code is on the router\",\"\",\"0\",\"2024-01-02T10:00:00Z\","
    "\"2024-01-01T10:00:00Z\"\n";

// The second login has no name and two addresses in one quoted field, so its Account has to come
// from the first address. The note has no password and is the row that gets left out.
const QByteArray Bitwarden =
    "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\r\n"
    "Social,1,login,Twitter,,,0,https://twitter.com,me@example.com,pa55word,JBFHX9CSUMMI2IFV\r\n"
    ",,login,,\"call first\",\"PIN: 1234\",0,\"https://bank.example.com/login,https://m.bank.example.com\","
    "carla,bank!pw,\r\n"
    ",,note,My secure note,\"1st line of secure note\",,0,,,,\r\n";

// One row has a name, one has only an address, and the last has no password. The quoted password
// holds commas, which must not split the field.
const QByteArray Chromium = "name,url,username,password,note\r\n"
                            "accounts.google.com,https://accounts.google.com/signin,anna,g00gle,\r\n"
                            ",https://forum.example.net/,dave,\"pw,with,commas\",remember me\r\n"
                            "example.org,https://example.org/,erin,,\r\n";

// The literal is broken after \xbc because a hex escape takes every hex digit that follows: the c
// of "cher" would become part of it.
const QByteArray Firefox =
    "\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\",\"timeCreated\","
    "\"timeLastUsed\",\"timePasswordChanged\"\r\n"
    "\"https://www.example.com\",\"frank\",\"fr4nk!\",,\"https://www.example.com\",\"{0b7a}\",\"1700000000000\","
    "\"1700000000000\",\"1700000000000\"\r\n"
    "\"https://b\xc3\xbc"
    "cher.de\",\"gabi\",\"b00ks\",,,\"{0b7b}\",\"1\",\"1\",\"1\"\r\n"
    "\"https://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.\xd1\x80\xd1\x84/\",\"ivan\",\"pw\",,,\"{0b7c}\","
    "\"1\",\"1\",\"1\"\r\n";

// Gives the message of an import that is expected to fail. Another outcome comes back as a text of
// its own, so that the comparison in refusals() fails and shows what happened.
QString Refusal(const QByteArray& csv, const QString& from)
{
    TListItems list;
    try {
        // The null pointer stands for no format named, which leaves the header to decide.
        EntryTable::FromCsv(csv, list, from.isEmpty() ? nullptr : TImportFormat::Named(from));
    } catch (const TCliError& error) {
        // A refused file must end with the usage exit code; with another code, the code goes in
        // front of the message and the expected beginning no longer matches.
        if (error.Code() != ExitUsage)
            return QStringLiteral("exit code %1: %2").arg(error.Code()).arg(error.Message());
        return error.Message();
    }
    return QStringLiteral("no error");
}

} // namespace

// Reading other programs' CSV exports into entries: which column gives which field, what is left out and counted, and
// that nothing from a column without a place in an entry ends up in one.
class TestImport : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a test with its table by the _data suffix, so the two must be renamed
    // together.
    void exports_data();
    void exports();
    void refusals_data();
    void refusals();
    void leavesNoFieldBehind_data();
    void leavesNoFieldBehind();
    void accountOfUrl_data();
    void accountOfUrl();
};

void TestImport::exports_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("from");
    // Each entry as Account/Username/Password in the list's order, not the file's; a byte beyond
    // ASCII is written as its hex value in brackets.
    QTest::addColumn<QStringList>("rows");
    // The lines reported after the import; an empty list means that nothing is said.
    QTest::addColumn<QStringList>("summary");
    // Values of left-out columns: none may turn up in any field.
    QTest::addColumn<QStringList>("leftOut");

    // Rows are counted as records with the header as row 1: the line break inside the first
    // entry's note does not shift Wifi from row 4. The entry without a title takes its Account
    // from the URL, so only Mail's URL counts as left out. Values of the left-out Wifi row are not
    // counted either, hence one note and not two.
    QTest::newRow("KeePassXC") << KeePassXC << ""
                               << QStringList{"Mail/anna@example.org/s3cret", "shop.example.com/bob/hunter2"}
                               << QStringList{"imported 2 entries from a KeePassXC export",
                                              "left out 1 row without a password: row 4",
                                              "left out the values of columns that have no place in an entry: Group "
                                              "(2 values), URL (1 value), Notes (1 value), TOTP (1 value), Icon (2 "
                                              "values), Last Modified (2 values), "
                                              "Created (2 values)"}
                               << QStringList{"Root", "JBFHX9CSUMMI2IFV", "first line", "router", "2024"};
    // The order is not that of the bytes: bank comes before Twitter although a capital T has the
    // lower code. login_uri counts one value, Twitter's, since the other one gave the Account.
    QTest::newRow("Bitwarden") << Bitwarden << ""
                               << QStringList{"bank.example.com/carla/bank!pw", "Twitter/me@example.com/pa55word"}
                               << QStringList{"imported 2 entries from a Bitwarden export",
                                              "left out 1 row without a password: row 4",
                                              "left out the values of columns that have no place in an entry: folder "
                                              "(1 value), favorite (1 value), type (2 values), notes (1 value), fields "
                                              "(1 value), reprompt (2 values), "
                                              "login_uri (1 value), login_totp (1 value)"}
                               << QStringList{"JBFHX9CSUMMI2IFV", "1234", "call first", "secure note", "Social"};
    QTest::newRow("Chromium")
        << Chromium << "" << QStringList{"accounts.google.com/anna/g00gle", "forum.example.net/dave/pw,with,commas"}
        << QStringList{"imported 2 entries from an export of a Chromium-based browser",
                       "left out 1 row without a password: row 4",
                       "left out the values of columns that have no place in an entry: url (1 value), "
                       "note (1 value)"}
        << QStringList{"remember"};
    // There is no name column, so the host becomes the Account and url is missing from the
    // left-out columns. httpRealm is missing too, because it is empty in every row. The u-umlaut
    // is stored as the single byte fc, while the Cyrillic host, which code page 1252 cannot hold,
    // stays in its ASCII form.
    QTest::newRow("Firefox")
        << Firefox << ""
        << QStringList{"b[fc]cher.de/gabi/b00ks", "www.example.com/frank/fr4nk!", "xn--e1afmkfd.xn--p1ai/ivan/pw"}
        << QStringList{"imported 3 entries from a Firefox export",
                       "left out the values of columns that have no place in an entry: "
                       "formActionOrigin (1 value), guid (3 values), timeCreated (3 values), timeLastUsed (3 values), "
                       "timePasswordChanged (3 values)"}
        << QStringList{"{0b7", "1700000000000"};
    // With the format named, a header without httpRealm is still accepted.
    QTest::newRow("named: a browser's export without httpRealm")
        << QByteArray("url,username,password\nhttps://a.example/x,u,p\n") << "firefox" << QStringList{"a.example/u/p"}
        << QStringList{"imported 1 entry from a Firefox export"} << QStringList{};
    // Unlike in the other programs' exports, a row without a password is an entry here, even when
    // all three fields are empty.
    QTest::newRow("ours: empty rows and passwords are kept, nothing is said")
        << QByteArray("Account,Username,Password\nA,,\n,,\nB,u,p\n") << "" << QStringList{"//", "A//", "B/u/p"}
        << QStringList{} << QStringList{};
    // Only the Account decides the order: A/1 stays before A/0 and B/2 before B/1, as in the file.
    // The lower-case b comes before B although it stands after both in the file.
    QTest::newRow("ours: equal Accounts keep the order of the file")
        << QByteArray("Account,Username,Password\nB,2,p\nA,1,p\nB,1,p\nb,3,p\nA,0,p\n") << ""
        << QStringList{"A/1/p", "A/0/p", "b/3/p", "B/2/p", "B/1/p"} << QStringList{} << QStringList{};
    // The list sorts up to the last row with an Account: rows without one after it stay at the end, as they came.
    QTest::newRow("ours: rows without an Account after the last one that has one")
        << QByteArray("Account,Username,Password\nB,u,p\n,x,y\nA,v,q\n,w,\n,z,r\n") << ""
        << QStringList{"/x/y", "A/v/q", "B/u/p", "/w/", "/z/r"} << QStringList{} << QStringList{};
    QTest::newRow("ours, named") << QByteArray("Account,Username,Password\nA,u,p\n") << "tresorix"
                                 << QStringList{"A/u/p"} << QStringList{} << QStringList{};
    // The second field is a quoted, doubled quote and yields a single one. The euro sign's three
    // UTF-8 bytes become the one byte 80, and the two of the a-umlaut become e4.
    QTest::newRow("ours: quotes doubled, characters of the code page beyond ASCII")
        << QByteArray("Account,Username,Password\n\"say \"\"hi\"\"\",\"\"\"\",\xe2\x82\xac \xc3\xa4\n") << ""
        << QStringList{"say \"hi\"/\"/[80] [e4]"} << QStringList{} << QStringList{};
    // The Account that a host gives can be longer than the address it came from; the entries' records need more room
    // than the file's fields.
    QTest::newRow("hosts longer than their addresses")
        << QByteArray("name,url,username,password,note\n,1,,p,\n,b\xc3\xbc"
                      "cher.example,,q,\n,2,,r,\n")
        << "" << QStringList{"0.0.0.1//p", "0.0.0.2//r", "xn--bcher-kva.example//q"}
        << QStringList{"imported 3 entries from an export of a Chromium-based browser"} << QStringList{};
    // The password alone is enough for the row to be imported.
    QTest::newRow("neither name nor address: an empty Account")
        << QByteArray("name,url,username,password,note\n,,u,p,\n") << "" << QStringList{"/u/p"}
        << QStringList{"imported 1 entry from an export of a Chromium-based browser"} << QStringList{};
    // Decoding skips one byte-order mark, and one more that the text then starts with went as well.
    QTest::newRow("ours: two byte-order marks before the header")
        << QByteArray("\xef\xbb\xbf\xef\xbb\xbf"
                      "Account,Username,Password\nA,u,p\n")
        << "" << QStringList{"A/u/p"} << QStringList{} << QStringList{};
}

void TestImport::exports()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, from);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, summary);
    QFETCH(QStringList, leftOut);
    TListItems list;
    const TImportSummary result = EntryTable::FromCsv(csv, list, from.isEmpty() ? nullptr : TImportFormat::Named(from));
    QCOMPARE(Rows(list), rows);
    QCOMPARE(result.Lines(), summary);
    // Joined into one text, so that a left-out value is found in whichever field it landed, also
    // as part of a longer one.
    const QString all = Rows(list).join(u'|');
    for (const QString& value : leftOut)
        QVERIFY2(!all.contains(value), qPrintable(value));
}

void TestImport::refusals_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("from");
    // Only the beginning of the message, as refusals() compares it; a row may stop before the part
    // that other rows already cover.
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown header")
        << QByteArray("site,login,secret\na,b,c\n") << ""
        << "the CSV file must start with the header Account,Username,Password or be an "
           "export of KeePassXC, Bitwarden, a Chromium-based browser or Firefox (see --from)";
    // Several columns are missing here, but the message names login_password.
    QTest::newRow("named, a column missing")
        << QByteArray("folder,type,name,login_uri,login_username\n") << "bitwarden"
        << "the header has no column login_password, which a Bitwarden export has (the first row of the file is "
           "taken for its header)";
    QTest::newRow("named, without a header: the first entry is not quoted")
        << QByteArray("Email,bob@example.org,SECRET\n") << "keepassxc"
        << "the header has no column Title, which a KeePassXC export has";
    QTest::newRow("ours named, another header") << Chromium << "tresorix"
                                                << "the CSV file must start with the header Account,Username,Password";
    // A row that does not fit its header would shift a TOTP secret or a note into another field.
    QTest::newRow("a field too few") << Bitwarden + ",,login,Mail,,,0,https://mail.example,me,pw\r\n"
                                     << ""
                                     << "row 5: 10 fields instead of 11";
    QTest::newRow("a field too many") << Chromium + "a,https://a.example,u,p,note,JBFHX9CSUMMI2IFV\r\n"
                                      << ""
                                      << "row 5: 6 fields instead of 5";
    // The bytes d0 96 are U+0416. The message names the column as the file does, Title, and not
    // the Account it would fill.
    QTest::newRow("outside code page 1252, in the column the file names")
        << KeePassXC + "\"Root\",\"\xd0\x96\",\"u\",\"p\",\"\",\"\",\"\",\"0\",\"\",\"\"\n"
        << ""
        << "row 5, column Title: the character U+0416 cannot be stored: key files hold code page 1252 only";
    // Two UTF-16 units make up this character, and the message must give the one code point, not
    // half of the pair.
    QTest::newRow("beyond the Basic Plane") << QByteArray("Account,Username,Password\nA,u,p\xf0\x9f\x98\x80\n") << ""
                                            << "row 2, column Password: the character U+1F600 cannot be stored";
    QTest::newRow("not UTF-8: a surrogate's bytes") << QByteArray("Account,Username,Password\nA,u,\xed\xa0\x80\n") << ""
                                                    << "the CSV file is not UTF-8 text";
    // The bad byte is in row 2 and the unclosed quote in row 3; the encoding has to be reported
    // whichever line is malformed.
    QTest::newRow("not UTF-8 is told before a malformed line")
        << QByteArray("Account,Username,Password\nA,u,\xe4\nB,\"u\n") << ""
        << "the CSV file is not UTF-8 text";
    // One mark more than is skipped: the third stays in front of Account, and the header no longer
    // matches.
    QTest::newRow("three byte-order marks") << QByteArray("\xef\xbb\xbf\xef\xbb\xbf\xef\xbb\xbf"
                                                          "Account,Username,Password\n")
                                            << ""
                                            << "the CSV file must start with the header";
    // The host starts with zzz so that the entry sorts last, behind xn--, where its password ends
    // the key file.
    QTest::newRow("a blank that the key file drops") << Firefox + "\"zzz.example\",\"z\",\"last \",,,,,,\r\n"
                                                     << ""
                                                     << "row 5, column password: this entry comes last in the key "
                                                        "file, where blanks and control characters at the end of its "
                                                        "last field are not kept";
    // Without an Account the row stays behind B, so it is the last entry although an empty Account
    // would otherwise sort first.
    QTest::newRow("a blank ending the last row, which has no Account")
        << QByteArray("Account,Username,Password\nB,u,p\n,x,y \n") << ""
        << "row 3, column Password: this entry comes last";
    QTest::newRow("a blank ending a host taken for the Account")
        << QByteArray("name,url,username,password\n,zzz ,,p \n") << ""
        << "row 2, column password";
}

void TestImport::refusals()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, from);
    QFETCH(QString, message);
    const QString refusal = Refusal(csv, from);
    QVERIFY2(refusal.startsWith(message), qPrintable(refusal));
    QVERIFY(!refusal.contains("SECRET")); // the message goes to a terminal or a log
}

// Every field of the file is burnt once read, whether the import takes the table or refuses it. SECRET stands for the
// field looked for; each row has a secret of its own, so that one left behind fails only its own row.
void TestImport::leavesNoFieldBehind_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QByteArray>("maskedSecret");
    const QByteArray ours = "Account,Username,Password\n";
    QTest::newRow("a password") << ours + "A,u,SECRET\n" << MemoryScan::Masked("Kq9#plain-pw");
    // Unquoting turns the field into x"SECRET, so the secret starts at index 2 instead of 4. The
    // bytes at its former place have to be burnt as well.
    QTest::newRow("a password unquoted in place") << ours + "A,u,\"x\"\"SECRET\"\n"
                                                  << MemoryScan::Masked("Kq9#quoted-pw");
    // The control character ends the last field of the last entry, which is refused only after the
    // fields were read.
    QTest::newRow("a password of a refused row") << ours + "A,u,SECRET\x01\n" << MemoryScan::Masked("Kq9#refused-pw");
    // The secret's row is complete; the unclosed quote comes in the row after it, when the
    // password has already been read.
    QTest::newRow("a password before a malformed line") << ours + "A,u,SECRET\nB,\"u\n"
                                                        << MemoryScan::Masked("Kq9#malformed-pw");
    QTest::newRow("a password in the first row of a file without a header")
        << QByteArray("A,u,SECRET\n") << MemoryScan::Masked("Kq9#header-pw");
    // Only the first address of the URL field is parsed for the Account; the field itself is read whole.
    QTest::newRow("a URL's second address") << QByteArray("name,url,username,password\n"
                                                          ",\"https://example.com/,https://SECRET/\",u,p\n")
                                            << MemoryScan::Masked("Kq9#second-url");
}

void TestImport::leavesNoFieldBehind()
{
    QFETCH(QByteArray, csv);
    QFETCH(QByteArray, maskedSecret);
    {
        // At this point the text holds only the word SECRET, so nothing secret is in the clear
        // yet.
        QByteArray maskedCsv = MemoryScan::Masked(csv.constData());
        // The exchange is made on masked bytes, which relies on a byte being masked the same way
        // wherever it stands; otherwise the masked word would not be found in the masked file.
        maskedCsv.replace(MemoryScan::Masked("SECRET"), maskedSecret);
        // Declared inside the block so that the list and its entries are destroyed before memory
        // is searched; an entry still alive would be a hit.
        TListItems list;
        try {
            EntryTable::FromCsv(MemoryScan::Unmasked(maskedCsv), list);
        } catch (const TCliError&) {
        }
    }
    // Searched for in masked form, so that the search does not bring a clear copy of its own.
    const QList<QString> hits = MemoryScan::Find(maskedSecret);
    QVERIFY2(hits.isEmpty(), qPrintable(hits.join(", ")));
}

void TestImport::accountOfUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("account");

    // The port, the path and the query are dropped.
    QTest::newRow("a web address") << "https://login.example.com:8443/a?b=c"
                                   << "login.example.com";
    QTest::newRow("without a scheme") << "example.com/login"
                                      << "example.com";
    QTest::newRow("several, as Bitwarden keeps them") << "https://a.example/, https://b.example/"
                                                      << "a.example";
    // What stands before the @ is dropped like a user name, which leaves the app's package name.
    QTest::newRow("an app") << "android://hash@com.example.app/"
                            << "com.example.app";
    QTest::newRow("a host in code page 1252") << "https://b\u00fccher.de/"
                                              << "b\u00fccher.de";
    // The same label as in the row before; only the ending differs, and with .example the host is
    // kept in its encoded form.
    QTest::newRow("a look-alike host stays in ASCII") << "https://b\u00fccher.example/"
                                                      << "xn--bcher-kva.example";
    QTest::newRow("a host outside it") << "https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/"
                                       << "xn--e1afmkfd.xn--p1ai";
    QTest::newRow("a number, read as an address") << "1"
                                                  << "0.0.0.1";
    // The blank cannot be part of a host, so the text itself becomes the Account instead of being
    // lost.
    QTest::newRow("no host at all") << "my router"
                                    << "my router";
    QTest::newRow("empty") << ""
                           << "";
}

void TestImport::accountOfUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, account);
    QCOMPARE(TImportFormat::AccountOfUrl(url), account);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestImport)
#include "TestImport.moc"
