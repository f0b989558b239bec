#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Runs the registered benchmarks as usual and then prints, for each pair asked for, the ratio of their times measured
// in this same run, next to its target.
namespace RatioReport {

struct TRatio {
    std::string Label;
    std::string Numerator;   // benchmark whose time is divided ...
    std::string Denominator; // ... by this one's
    double Target;
    bool AtMost; // the ratio should be at most Target (else at least)
};

class TRecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0)
                FSeconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const std::map<std::string, double>& Seconds() const { return FSeconds; }

private:
    std::map<std::string, double> FSeconds;
};

inline int Run(int argc, char** argv, const std::vector<TRatio>& ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TRecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n");
    for (const TRatio& ratio : ratios) {
        const auto numerator = reporter.Seconds().find(ratio.Numerator);
        const auto denominator = reporter.Seconds().find(ratio.Denominator);
        if (numerator == reporter.Seconds().end() || denominator == reporter.Seconds().end())
            continue; // filtered out
        const double value = numerator->second / denominator->second;
        const bool met = ratio.AtMost ? value <= ratio.Target : value >= ratio.Target;
        std::printf("ratio %-40s %6.2f  (target %s %.1f: %s)\n", ratio.Label.c_str(), value,
                    ratio.AtMost ? "<=" : ">=", ratio.Target, met ? "met" : "MISSED");
    }
    return 0;
}

} // namespace RatioReport
