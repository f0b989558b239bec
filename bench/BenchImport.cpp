// tresorix-cli import of a 100,000-row CSV file, the whole command from reading the file to the key file written,
// against building the image of the list it gives.
#include "Commands.h"
#include "EntryFixture.h"
#include "ListItems.h"
#include "PasswordSource.h"
#include "RatioReport.h"
#include "Vault.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace EntryFixture;

constexpr int Rows = 100000;

QByteArray Csv(int rows)
{
    std::uint32_t seed = 3;
    QByteArray csv = "Account,Username,Password\r\n";
    for (int i = 0; i < rows; ++i)
        csv += Word(seed, AccountSize) + ',' + Word(seed, UsernameSize) + ',' + Word(seed, PasswordSize) + "\r\n";
    return csv;
}

// The key file is written with its fsync; on a memory file system that costs nothing, so the figure compares the work
// of the command with the work of building the image, not with the disk. The disk's own share is measured apart.
QString FolderOn(bool disk)
{
    if (!disk && QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        return QStringLiteral("/dev/shm");
    return QDir::tempPath();
}

void Import(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    QTemporaryDir folder(FolderOn(state.range(1) != 0) + QStringLiteral("/bench-import-XXXXXX"));
    const QString csvName = folder.filePath(QStringLiteral("entries.csv"));
    const QString keyName = folder.filePath(QStringLiteral("entries.key"));
    QFile csv(csvName);
    if (!csv.open(QIODevice::WriteOnly) || csv.write(Csv(rows)) < 0 || !csv.flush())
        std::abort();
    csv.close();
    static char passwords[] = "correct horse battery staple\ncorrect horse battery staple\n";
    for (auto _ : state) {
        std::FILE* input = fmemopen(passwords, sizeof passwords - 1, "r");
        TPasswordSource source(input, stderr);
        if (Commands::Import({csvName, keyName, QStringLiteral("--force")}, source) != 0)
            state.SkipWithError("the import failed");
        std::fclose(input);
    }
}

// The list as a vault just opened holds it, filled before any import ran: rows filled later would take the blocks of
// secure memory that the imports gave back, in whatever order they lie, and the reference would depend on which of
// the randomly interleaved runs came first.
struct TOpenedList {
    TListItems List;
    TSilentHost Host;
    TVault Vault{List, Host};

    TOpenedList()
    {
        Fill(List, Rows);
        Vault.SetMasterPassword(MasterPassword);
    }
};

TOpenedList& OpenedList()
{
    static TOpenedList opened;
    return opened;
}

void BuildImage(benchmark::State& state)
{
    TVault& vault = OpenedList().Vault;
    for (auto _ : state)
        benchmark::DoNotOptimize(vault.BuildVaultImage());
}

} // namespace

BENCHMARK(Import)->ArgNames({"rows", "disk"})->Args({Rows, 0})->Args({Rows, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BuildImage)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    OpenedList();
    using RatioReport::TFigure;
    return RatioReport::Run(argc, argv,
                            {
                                {"import of 100,000 rows vs building the image", "Import/rows:100000/disk:0",
                                 "BuildImage", 3.0, true, TFigure::CpuTime},
                                {"import of 100,000 rows to the disk vs building the image",
                                 "Import/rows:100000/disk:1", "BuildImage", 3.0, true, TFigure::RealTime},
                            });
}
