// Runs every benchmark and ends with one line per figure:
//   ratio <figure> <ours / openssl>
// Benchmarks come in pairs named "ours/<figure>" and "openssl/<figure>";
// the rate of each is its items or bytes per second, or else 1 / time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Prints the normal console report and records one rate per side and figure; printRatios is meant
// to be called after all runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Aggregate rows and runs that errored or were skipped are ignored, so a skipped pair
            // yields no ratio.
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            std::string name = r.benchmark_name();
            size_t slash = name.find('/');
            if (slash == std::string::npos) continue;
            std::string side = name.substr(0, slash);
            // "ours/rsa2048_sign" gives side "ours" and figure "rsa2048_sign"; anything after a
            // second '/' is dropped.
            std::string figure = name.substr(slash + 1);
            size_t extra = figure.find('/');
            if (extra != std::string::npos) figure = figure.substr(0, extra);
            double rate = 0;
            // items_per_second is used when present, otherwise bytes_per_second.
            auto it = r.counters.find("items_per_second");
            if (it == r.counters.end()) it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) {
                rate = it->second.value;
            } else {
                // Without a counter the rate is 1 / time, and a zero time gives a rate of 0.
                double t = r.GetAdjustedRealTime();
                rate = t > 0 ? 1.0 / t : 0;
            }
            // A later run of the same figure overwrites the earlier rate.
            if (side == "ours") m_ours[figure] = rate;
            else if (side == "openssl") m_openssl[figure] = rate;
        }
    }

    void printRatios() const {
        // Figures come out in sorted order; a figure with no OpenSSL rate, or a zero one, is
        // skipped, which avoids dividing by zero.
        for (const auto& kv : m_ours) {
            auto it = m_openssl.find(kv.first);
            if (it == m_openssl.end() || it->second <= 0) continue;
            std::printf("ratio %s %.3f\n", kv.first.c_str(), kv.second / it->second);
        }
    }

private:
    std::map<std::string, double> m_ours;
    std::map<std::string, double> m_openssl;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    // The ratios are printed only after every benchmark has run, so each pair is complete.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
