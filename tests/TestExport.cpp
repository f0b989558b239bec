#include "BurnString.h"
#include "Commands.h"
#include "Cp1252.h"
#include "EntryTable.h"
#include "KeyFile.h"
#include "ListItems.h"
#include "MemoryScan.h"
#include "PasswordSource.h"
#include "ScriptedVaultHost.h"
#include "Vault.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// tresorix-cli's commands as they run in the tool: what export prints, and what the commands leave in memory.
class TestExport : public QObject {
    Q_OBJECT

private slots:
    void jsonAsQtWritesIt_data();
    void jsonAsQtWritesIt();
    void leavesNoSecretBehind_data();
    void leavesNoSecretBehind();
    void keyFileWritersLeaveNoImageBehind_data();
    void keyFileWritersLeaveNoImageBehind();
    void generatedPasswordIsLeftOnlyInTheOutput();
};

namespace {

using TCommand = int (*)(const QStringList&, TPasswordSource&);

// Runs the command with the lines of input as the passwords typed, burnt afterwards; its standard output goes to the
// file, when one is named, whatever the command throws.
int Run(TCommand command, const QStringList& arguments, QByteArray input, const QString& outFile = {})
{
    std::fflush(stdout);
    const int savedOut = outFile.isEmpty() ? -1 : ::dup(STDOUT_FILENO);
    if (savedOut >= 0) {
        const int out = ::open(QFile::encodeName(outFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out, STDOUT_FILENO);
        ::close(out);
    }
    std::FILE* in = ::fmemopen(input.data(), static_cast<std::size_t>(input.size()), "r");
    const auto restore = qScopeGuard([&] {
        std::fclose(in);
        BurnString(input);
        std::fflush(stdout);
        if (savedOut >= 0) {
            ::dup2(savedOut, STDOUT_FILENO);
            ::close(savedOut);
        }
    });
    TPasswordSource passwords(in, stderr);
    return command(arguments, passwords);
}

} // namespace

// The JSON text is the one an indented QJsonDocument gives: keys in order, the same escapes.
void TestExport::jsonAsQtWritesIt_data()
{
    QTest::addColumn<QByteArrayList>("fields"); // Account, Username, Password of each entry, in code page 1252
    QByteArray everyByte;
    for (int c = 0; c < 0x100; ++c)
        everyByte += static_cast<char>(c);
    QTest::newRow("no entries") << QByteArrayList();
    QTest::newRow("one entry") << QByteArrayList{"Mail", "anna", "pw"};
    QTest::newRow("every byte, quotes and slashes, empty fields")
        << QByteArrayList{everyByte, "say \"hi\" \\ / \x80", "", "", "", "x"};
}

void TestExport::jsonAsQtWritesIt()
{
    QFETCH(QByteArrayList, fields);
    TListItems list;
    QJsonArray entries;
    for (qsizetype i = 0; i + 2 < fields.size(); i += 3) {
        TListItem& row = list.Add();
        row.SetCaption(fields[i]);
        row.AddSubItem(fields[i + 1]);
        row.AddSubItem(fields[i + 2]);
        QJsonObject entry;
        entry.insert("Account", Cp1252::Decode(fields[i]));
        entry.insert("Username", Cp1252::Decode(fields[i + 1]));
        entry.insert("Password", Cp1252::Decode(fields[i + 2]));
        entries.append(entry);
    }
    QCOMPARE(EntryTable::ToJson(list), QJsonDocument(entries).toJson(QJsonDocument::Indented));
}

void TestExport::leavesNoSecretBehind_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("maskedSecret"); // from a literal: the secret in the clear is in no writable memory
    QTest::newRow("csv") << "csv" << MemoryScan::Masked("Kq9#export-csv");
    QTest::newRow("json") << "json" << MemoryScan::Masked("Kq9#export-json");
}

// Exported to standard output, a password is found in the file it went to and nowhere in the tool's memory; nor is the
// master password it was read with.
void TestExport::leavesNoSecretBehind()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, maskedSecret);
    const QByteArray maskedMasterLine = MemoryScan::Masked("Kq9#master-pw\n");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString keyFile = dir.filePath("vault.key");
    {
        TListItems list;
        TScriptedVaultHost host;
        TVault vault(list, host);
        QByteArray maskedCsv = MemoryScan::Masked("Account,Username,Password\nMail,anna,SECRET\n");
        maskedCsv.replace(MemoryScan::Masked("SECRET"), maskedSecret);
        EntryTable::FromCsv(MemoryScan::Unmasked(maskedCsv), list);
        QByteArray master = MemoryScan::Unmasked(maskedMasterLine);
        master.chop(1);
        vault.SetMasterPassword(master);
        BurnString(master);
        KeyFile::Write(keyFile, vault.BuildVaultImage());
    }

    const QString outFile = dir.filePath("out");
    QCOMPARE(Run(&Commands::Export, {keyFile, "--format", format}, MemoryScan::Unmasked(maskedMasterLine), outFile), 0);
    // Read back masked where it lands, so that the test itself keeps no copy in the clear.
    QVERIFY(MemoryScan::MaskedFile(outFile).contains(maskedSecret));
    for (const QByteArray& masked : {maskedSecret, maskedMasterLine.chopped(1)}) {
        const QList<QString> hits = MemoryScan::Find(masked);
        QVERIFY2(hits.isEmpty(), qPrintable(QStringList(hits).join(u'\n')));
    }
}

void TestExport::keyFileWritersLeaveNoImageBehind_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("fromProtected"); // the key file the command rewrites
    QTest::newRow("import") << QByteArray("new pw\nnew pw\n") << false;
    QTest::newRow("passwd") << QByteArray("old pw\nnew pw\nnew pw\n") << false;
    QTest::newRow("unprotect") << QByteArray("old pw\n") << true;
}

// A compatible image gives its list away to whoever has it, as a key file does: neither the one read nor the one
// written stays in the command's memory, freed memory included.
void TestExport::keyFileWritersLeaveNoImageBehind()
{
    const QByteArray name = QTest::currentDataTag();
    const TCommand command = name == "import"   ? &Commands::Import
                             : name == "passwd" ? &Commands::Passwd
                                                : &Commands::Unprotect;
    QFETCH(QByteArray, input);
    QFETCH(bool, fromProtected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString csvFile = dir.filePath("in.csv");
    const QString keyFile = dir.filePath("vault.key");
    {
        QFile csv(csvFile);
        QVERIFY(csv.open(QIODevice::WriteOnly));
        // A list of the row's own: the same list scrambles the same, and no row may find another's copy.
        csv.write("Account,Username,Password\nMail," + name + ",x7-unusual-password\nBank,bob,s3cret-of-bob\n");
    }
    const QByteArray maskedMagic = MemoryScan::Masked("TRESORIX");
    QList<QByteArray> images; // masked
    if (command == &Commands::Import) {
        QCOMPARE(Run(&Commands::Import, {csvFile, keyFile}, input), 0);
    } else {
        QStringList made{csvFile, keyFile};
        if (fromProtected)
            made << "--protected";
        QCOMPARE(Run(&Commands::Import, made, "old pw\nold pw\n"), 0);
        if (const QByteArray read = MemoryScan::MaskedFile(keyFile); !read.startsWith(maskedMagic))
            images << read;
        QCOMPARE(Run(command, {keyFile}, input), 0);
    }
    images << MemoryScan::MaskedFile(keyFile);
    QVERIFY(images.last().size() > 40 && !images.last().startsWith(maskedMagic));
    for (const QByteArray& image : images) {
        const QList<QString> hits = MemoryScan::Find(image);
        QVERIFY2(hits.isEmpty(), qPrintable(QStringList(hits).join(u'\n')));
    }
}

// The password printed is the only one in the tool's memory: gone once printed, freed memory included.
void TestExport::generatedPasswordIsLeftOnlyInTheOutput()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString outFile = dir.filePath("out");
    QCOMPARE(Run(&Commands::Generate, {"--length", "40"}, "\n", outFile), 0);
    QByteArray printed = MemoryScan::MaskedFile(outFile);
    QCOMPARE(printed.size(), 41);
    printed.chop(1); // the line break
    const QList<QString> hits = MemoryScan::Find(printed);
    QVERIFY2(hits.isEmpty(), qPrintable(QStringList(hits).join(u'\n')));
}

QTEST_GUILESS_MAIN(TestExport)
#include "TestExport.moc"
