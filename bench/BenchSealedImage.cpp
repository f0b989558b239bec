// The key derivation of protected key files at the default cost, sealing and opening, against the goal of about half
// a second on this machine; and the most that a header is allowed to ask for, against the default.
#include "RatioReport.h"
#include "SealedImage.h"

#include <QByteArray>

#include <cstdlib>

namespace {

const QByteArray Password = "correct horse battery staple";

// A vault image of some fifty entries; its size hardly matters next to the derivation.
QByteArray Image()
{
    return QByteArray(2000, '\x5a');
}

void Seal(benchmark::State& state)
{
    const QByteArray image = Image();
    for (auto _ : state)
        benchmark::DoNotOptimize(SealedImage::Seal(image, Password));
}

void Unseal(benchmark::State& state)
{
    const QByteArray sealed = SealedImage::Seal(Image(), Password);
    for (auto _ : state) {
        TSecretBytes image;
        if (SealedImage::Unseal(sealed, Password, image) != SealedImage::TFailure::None)
            std::abort();
        benchmark::DoNotOptimize(image.Data());
    }
}

// The cost at the limits: 1 GiB, and as many passes as the work limit allows.
void MostAccepted(benchmark::State& state)
{
    const SealedImage::TCost most{static_cast<std::uint32_t>(SealedImage::MaxWorkKiB / SealedImage::MaxMemoryKiB),
                                  SealedImage::MaxMemoryKiB};
    const QByteArray image = Image();
    for (auto _ : state)
        benchmark::DoNotOptimize(SealedImage::Seal(image, Password, most));
}

// The goal itself, as a measurement of its own: half a second each time.
void Goal(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(0.5);
}

} // namespace

BENCHMARK(Seal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Unseal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MostAccepted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(Goal)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv)
{
    return RatioReport::Run(
        argc, argv,
        {
            {"sealing vs the goal of 0.5 s", "Seal/real_time", "Goal/manual_time", 1.5, true},
            {"sealing vs the goal of 0.5 s, not needlessly cheap", "Seal/real_time", "Goal/manual_time", 0.5, false},
            {"opening vs the goal of 0.5 s", "Unseal/real_time", "Goal/manual_time", 1.5, true},
            {"the most a header may ask vs the default", "MostAccepted/iterations:2/real_time", "Seal/real_time", 20.0,
             true},
        });
}
