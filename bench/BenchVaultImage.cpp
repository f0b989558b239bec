// Opening and building vault images, the entry list included, against one plain digest pass over the same bytes.
#include "DigestEngine.h"
#include "ListItems.h"
#include "RatioReport.h"
#include "Vault.h"
#include "VaultHost.h"

#include <QByteArray>

#include <cstdlib>

namespace {

class TSilentHost : public TVaultHost {
public:
    bool DigestCheckSwitchedOff() const override { return false; }
    bool TryAnotherMasterPassword() override
    {
        std::abort(); // an image made in this run must verify
    }
    bool UseUnverifiedData() override { return false; }
    void AskMasterPasswordToTry() override {}
};

QByteArray Word(std::uint32_t& seed, int length)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_";
    QByteArray word(length, Qt::Uninitialized);
    for (char& c : word) {
        seed = seed * 1664525u + 1013904223u;
        c = letters[(seed >> 16) % (sizeof(letters) - 1)];
    }
    return word;
}

struct TFixture {
    TListItems List;
    TSilentHost Host;
    TVault Vault{List, Host};

    // A list of that size only ever comes from a vault: the rows are laid out as opening an image lays them out.
    explicit TFixture(int entries)
    {
        std::uint32_t seed = 1;
        TListItems typed;
        typed.BeginUpdate();
        for (int i = 0; i < entries; ++i)
            typed.Add().Assign(Word(seed, 12), Word(seed, 10), Word(seed, 16));
        typed.EndUpdate();
        TVault typing(typed, Host);
        typing.SetMasterPassword(Password);
        Vault.SetMasterPassword(Password);
        Vault.OpenVaultImage(typing.BuildVaultImage());
    }

    static constexpr const char* Password = "correct horse battery staple";
};

void Open(benchmark::State& state)
{
    TFixture fixture(static_cast<int>(state.range(0)));
    const QByteArray image = fixture.Vault.BuildVaultImage();
    for (auto _ : state) {
        // Opening fills an empty list, as after the lock; burning and freeing the old rows is measured apart.
        state.PauseTiming();
        fixture.List.Clear();
        state.ResumeTiming();
        benchmark::DoNotOptimize(fixture.Vault.OpenVaultImage(image));
    }
    state.SetBytesProcessed(state.iterations() * image.size());
}

void ClearList(benchmark::State& state)
{
    TFixture fixture(static_cast<int>(state.range(0)));
    const QByteArray image = fixture.Vault.BuildVaultImage();
    for (auto _ : state) {
        state.PauseTiming();
        fixture.Vault.OpenVaultImage(image);
        state.ResumeTiming();
        fixture.List.Clear();
    }
}

void Build(benchmark::State& state)
{
    TFixture fixture(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture.Vault.BuildVaultImage());
}

void DigestPass(benchmark::State& state)
{
    TFixture fixture(static_cast<int>(state.range(0)));
    const QByteArray image = fixture.Vault.BuildVaultImage();
    TDigestEngine engine;
    engine.SetAutoComplete(true);
    for (auto _ : state) {
        engine.Reset();
        benchmark::DoNotOptimize(engine.DigestString(image));
    }
    state.SetBytesProcessed(state.iterations() * image.size());
}

} // namespace

BENCHMARK(Open)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(ClearList)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(Build)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(DigestPass)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RatioReport::Run(
        argc, argv,
        {
            {"open vs digest pass, 1,000 entries", "Open/1000", "DigestPass/1000", 4.0, true},
            {"open vs digest pass, 100,000 entries", "Open/100000", "DigestPass/100000", 4.0, true},
            {"build vs digest pass, 1,000 entries", "Build/1000", "DigestPass/1000", 3.0, true},
            {"build vs digest pass, 100,000 entries", "Build/100000", "DigestPass/100000", 3.0, true},
        });
}
