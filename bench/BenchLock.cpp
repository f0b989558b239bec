// Locking and unlocking with 10,000 entries, as the window does it (the image to the lock file, the list emptied and
// the master password burnt; then the file read back into the list and wiped), against writing and reading the same
// bytes as a plain file in the same folder.
#include "BurnString.h"
#include "EntryFixture.h"
#include "ListItems.h"
#include "LockFile.h"
#include "RatioReport.h"
#include "Vault.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace EntryFixture;

constexpr int Entries = 10000;

// A folder of its own, on the disk that holds the temporary files, made the current one: the lock file lies there.
class TFolder {
public:
    TFolder()
        : FPrevious(QDir::currentPath())
    {
        if (!FFolder.isValid() || !QDir::setCurrent(FFolder.path()))
            std::abort();
    }
    ~TFolder() { QDir::setCurrent(FPrevious); }
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

private:
    QTemporaryDir FFolder;
    QString FPrevious;
};

// The list of 10,000 entries in a vault under the master password.
struct TLockedVault {
    TLockedVault()
    {
        Fill(List, Entries);
        Vault.SetMasterPassword(MasterPassword);
    }
    TListItems List;
    TSilentHost Host;
    TVault Vault{List, Host};
};

void LockAndUnlock(benchmark::State& state)
{
    TFolder folder;
    TLockedVault locked;
    TListItems& list = locked.List;
    TVault& vault = locked.Vault;
    TLockFile lockFile;
    for (auto _ : state) {
        QByteArray image = vault.BuildVaultImage();
        lockFile.Write(image);
        BurnString(image);
        list.Clear();
        vault.BurnMasterPassword();

        vault.SetMasterPassword(MasterPassword);
        if (vault.OpenVaultImage(lockFile.Read()) != TVault::TOpenResult::Verified)
            state.SkipWithError("the lock file does not verify");
        lockFile.Wipe();
    }
}

void WriteAll(int fd, const QByteArray& bytes)
{
    if (::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) != bytes.size())
        std::abort();
}

// The same bytes written to a new file and read back; with sync, the file is on the disk before it is read.
void PlainFile(benchmark::State& state)
{
    const bool sync = state.range(0) != 0;
    TFolder folder;
    TLockedVault locked;
    const QByteArray image = locked.Vault.BuildVaultImage();
    QByteArray back(image.size(), Qt::Uninitialized);
    for (auto _ : state) {
        const int out = ::open("plain.bin", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        WriteAll(out, image);
        if (sync && ::fsync(out) != 0)
            std::abort();
        ::close(out);
        const int in = ::open("plain.bin", O_RDONLY | O_CLOEXEC);
        if (::read(in, back.data(), static_cast<std::size_t>(back.size())) != back.size())
            std::abort();
        ::close(in);
        ::unlink("plain.bin");
    }
}

} // namespace

BENCHMARK(LockAndUnlock)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainFile)->ArgName("synced")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    // Wall-clock time: most of it is spent waiting for the disk.
    return RatioReport::Run(argc, argv,
                            {
                                {"lock and unlock, 10,000 entries vs plain file synced", "LockAndUnlock/real_time",
                                 "PlainFile/synced:1/real_time", 3.0, true},
                                {"lock and unlock, 10,000 entries vs plain file unsynced", "LockAndUnlock/real_time",
                                 "PlainFile/synced:0/real_time", 3.0, true},
                            });
}
