// Opening and building vault images, the entry list included, against one plain digest pass over the same bytes.
#include "DigestEngine.h"
#include "EntryFixture.h"
#include "ListItems.h"
#include "RatioReport.h"
#include "Vault.h"

#include <QByteArray>

namespace {

using namespace EntryFixture;

struct TFixture {
    TListItems List;
    TSilentHost Host;
    TVault Vault{List, Host};

    explicit TFixture(int entries)
    {
        Fill(List, entries);
        Vault.SetMasterPassword(MasterPassword);
    }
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
    // Processor time: the work is all in this process, and time that other programs take on the shared cores does not
    // count against it.
    using RatioReport::TFigure;
    return RatioReport::Run(
        argc, argv,
        {
            {"open vs digest pass, 1,000 entries", "Open/1000", "DigestPass/1000", 1.5, true, TFigure::CpuTime},
            {"open vs digest pass, 100,000 entries", "Open/100000", "DigestPass/100000", 1.5, true, TFigure::CpuTime},
            {"build vs digest pass, 1,000 entries", "Build/1000", "DigestPass/1000", 1.2, true, TFigure::CpuTime},
            {"build vs digest pass, 100,000 entries", "Build/100000", "DigestPass/100000", 1.2, true, TFigure::CpuTime},
        });
}
