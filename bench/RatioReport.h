#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Runs the registered benchmarks and then prints, for each pair asked for, the ratio of their figures measured in this
// same run, next to its goal. The machines are shared and noisy: unless told otherwise every benchmark runs in ten
// repetitions, interleaved in random order, and a ratio is the median of the ratios of the repetitions taken pairwise,
// printed with the lowest and highest of them.
namespace RatioReport {

// What a ratio compares: wall-clock time (also the time a benchmark measures itself), processor time of this
// process, or a counter that the benchmarks set.
enum class TFigure { RealTime, CpuTime, Counter };

struct TRatio {
    TRatio(std::string label, std::string numerator, std::string denominator, double target, bool atMost,
           TFigure figure = TFigure::RealTime, std::string counter = {})
        : Label(std::move(label))
        , Numerator(std::move(numerator))
        , Denominator(std::move(denominator))
        , Target(target)
        , AtMost(atMost)
        , Figure(figure)
        , Counter(std::move(counter))
    {}

    std::string Label;
    std::string Numerator;   // benchmark whose figure is divided ...
    std::string Denominator; // ... by this one's
    double Target;
    bool AtMost; // the ratio should be at most Target (else at least)
    TFigure Figure;
    std::string Counter; // with TFigure::Counter: the counter's name, in both benchmarks
};

class TRecordingReporter : public benchmark::ConsoleReporter {
public:
    explicit TRecordingReporter(const std::vector<TRatio>& ratios)
        : FRatios(ratios)
    {}

    // Records every repetition; shows the repetitions themselves only when there is just one.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                Record(run);
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1)
                shown.push_back(run);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    // The figures of one benchmark, one per repetition, in the order they ran.
    std::vector<double> Figures(const std::string& benchmark, TFigure figure, const std::string& counter) const
    {
        const auto found = FFigures.find(Key(benchmark, figure, counter));
        return found == FFigures.end() ? std::vector<double>() : found->second;
    }

private:
    static std::string Key(const std::string& benchmark, TFigure figure, const std::string& counter)
    {
        return benchmark + '\n' + std::to_string(static_cast<int>(figure)) + '\n' + counter;
    }

    void Record(const Run& run)
    {
        const std::string name = run.benchmark_name();
        const auto iterations = static_cast<double>(run.iterations);
        FFigures[Key(name, TFigure::RealTime, {})].push_back(run.real_accumulated_time / iterations);
        FFigures[Key(name, TFigure::CpuTime, {})].push_back(run.cpu_accumulated_time / iterations);
        for (const TRatio& ratio : FRatios) {
            if (ratio.Figure != TFigure::Counter || (ratio.Numerator != name && ratio.Denominator != name))
                continue;
            const auto counter = run.counters.find(ratio.Counter);
            if (counter != run.counters.end())
                FFigures[Key(name, TFigure::Counter, ratio.Counter)].push_back(counter->second.value);
        }
    }

    const std::vector<TRatio>& FRatios;
    std::map<std::string, std::vector<double>> FFigures;
};

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline bool Given(int argc, char** argv, const char* flag)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            return true;
    }
    return false;
}

inline void PrintRatio(const TRatio& ratio, const std::vector<double>& numerators,
                       const std::vector<double>& denominators)
{
    std::vector<double> values;
    for (std::size_t i = 0; i < numerators.size() && i < denominators.size(); ++i)
        values.push_back(numerators[i] / denominators[i]);
    if (values.empty())
        return; // filtered out
    const double value = Median(values);
    const bool met = ratio.AtMost ? value <= ratio.Target : value >= ratio.Target;
    std::printf("ratio %-52s %6.2f  (%.2f to %.2f over %zu)  (goal %s %.1f: %s)\n", ratio.Label.c_str(), value,
                *std::min_element(values.begin(), values.end()), *std::max_element(values.begin(), values.end()),
                values.size(), ratio.AtMost ? "<=" : ">=", ratio.Target, met ? "met" : "MISSED");
}

inline int Run(int argc, char** argv, const std::vector<TRatio>& ratios)
{
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=10";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    if (!Given(argc, argv, "--benchmark_repetitions"))
        arguments.push_back(repetitions.data());
    if (!Given(argc, argv, "--benchmark_enable_random_interleaving"))
        arguments.push_back(interleaving.data());
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);

    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    TRecordingReporter reporter(ratios);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    for (const TRatio& ratio : ratios) {
        PrintRatio(ratio, reporter.Figures(ratio.Numerator, ratio.Figure, ratio.Counter),
                   reporter.Figures(ratio.Denominator, ratio.Figure, ratio.Counter));
    }
    return 0;
}

} // namespace RatioReport
