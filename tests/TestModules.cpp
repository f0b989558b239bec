#include "Modules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The probe library is built twice, as "probe-program" and "probe-current"; each copy answers its name.
class TestModules : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void programFolderComesBeforeCurrentFolder();
    void currentFolderWhenNotBesideTheProgram();
    void systemFolderComesBeforeCurrentFolder();
    void missingLibraryAndSymbol();
    void libraryFolders();

private:
    using TWhich = const char* (*)();
    QString Which(HMODULE module);
    QTemporaryDir FCurrent;
    QString FBesideProgram;
    QString FSaved;
};

void TestModules::initTestCase()
{
    QVERIFY(FCurrent.isValid());
    FSaved = QDir::currentPath();
    // One copy beside the test program, one in the current folder, both under the same bare name.
    FBesideProgram = QCoreApplication::applicationDirPath() + "/PROBE.DLL";
    QFile::remove(FBesideProgram);
    QVERIFY(QFile::copy(PROBE_PROGRAM, FBesideProgram));
    QVERIFY(QFile::copy(PROBE_CURRENT, FCurrent.filePath("PROBE.DLL")));
    QVERIFY(QFile::copy(PROBE_CURRENT, FCurrent.filePath("ONLYHERE.DLL")));
    QVERIFY(QDir::setCurrent(FCurrent.path()));
}

void TestModules::cleanupTestCase()
{
    QDir::setCurrent(FSaved);
    QFile::remove(FBesideProgram);
}

QString TestModules::Which(HMODULE module)
{
    auto which = reinterpret_cast<TWhich>(GetProcAddress(module, "WhichCopy"));
    return which ? QString::fromLatin1(which()) : QString();
}

void TestModules::programFolderComesBeforeCurrentFolder()
{
    const HMODULE module = LoadLibraryA("PROBE.DLL");
    QVERIFY(module != 0);
    QCOMPARE(Which(module), QStringLiteral("program"));
    QVERIFY(FreeLibrary(module));

    const HMODULE byPath = LoadLibraryA(QFile::encodeName(FCurrent.filePath("PROBE.DLL")).constData());
    QCOMPARE(Which(byPath), QStringLiteral("current"));
    QVERIFY(FreeLibrary(byPath));
}

void TestModules::currentFolderWhenNotBesideTheProgram()
{
    const HMODULE module = LoadLibraryA("ONLYHERE.DLL");
    QVERIFY(module != 0);
    QCOMPARE(Which(module), QStringLiteral("current"));
    QVERIFY(FreeLibrary(module));
}

// A library of the same name in the current folder (a download folder, perhaps) does not win over an installed one.
void TestModules::systemFolderComesBeforeCurrentFolder()
{
    char folder[4096];
    QVERIFY(GetSystemDirectoryA(folder, sizeof folder) < sizeof folder);
    const QString installed = QFile::decodeName(folder) + "/ONLYHERE.DLL";
    QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
    QFile::remove(installed);
    QVERIFY(QFile::copy(PROBE_PROGRAM, installed));
    const HMODULE module = LoadLibraryA("ONLYHERE.DLL");
    QFile::remove(installed);
    QVERIFY(module != 0);
    QCOMPARE(Which(module), QStringLiteral("program"));
    QVERIFY(FreeLibrary(module));
}

void TestModules::missingLibraryAndSymbol()
{
    QCOMPARE(LoadLibraryA("NOSUCH.DLL"), HMODULE(0));
    QCOMPARE(LoadLibraryA(""), HMODULE(0));
    QCOMPARE(LoadLibraryA(nullptr), HMODULE(0));
    QCOMPARE(GetProcAddress(0, "WhichCopy"), nullptr);
    const HMODULE module = LoadLibraryA("PROBE.DLL");
    QCOMPARE(GetProcAddress(module, "SCardComand"), nullptr);
    FreeLibrary(module);
    QVERIFY(!FreeLibrary(0));
}

void TestModules::libraryFolders()
{
    char buffer[4096];
    const unsigned length = GetSystemDirectoryA(buffer, sizeof buffer);
    QCOMPARE(QString::fromLocal8Bit(buffer, length),
             QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../lib/tresorix"));
    QVERIFY(GetWindowsDirectoryA(buffer, sizeof buffer) > 0);
    QVERIFY(QString::fromLocal8Bit(buffer).endsWith("/lib"));
    char small[2] = {'x', 'y'};
    QCOMPARE(GetSystemDirectoryA(small, 2), length + 1);
    QCOMPARE(small[0], 'x');
}

QTEST_GUILESS_MAIN(TestModules)
#include "TestModules.moc"
