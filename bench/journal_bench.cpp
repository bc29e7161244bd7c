// Times the core side of the recording journal: appending one million fixes of a steady
// 10 Hz recording (handed to the system every 1,000 records, synced once a second)
// against adding them to a builder, and replaying the journal. Prints the median of a few
// runs and the journal's bytes per fix.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "navolith/journal.hpp"

namespace {

using namespace navolith;
using Clock = std::chrono::steady_clock;

constexpr std::size_t FIXES = 1'000'000;
constexpr int RUNS = 5;
constexpr std::int64_t T0 = 1'709'287'200'000'000;

// Fills every field by integer arithmetic on the index, so each run of the program times the same
// input. Fix 1, for instance, gets 515,000,013 / 1e7 = 51.5000013 and -1,000,007 / 1e7 =
// -0.1000007.
std::vector<NavFix> make_fixes() {
    std::vector<NavFix> fixes;
    fixes.reserve(FIXES);
    for (std::size_t n = 0; n < FIXES; ++n) {
        const auto i = static_cast<std::int64_t>(n);
        // Steps of 100,000 microseconds give ten fixes a second; the second time field trails this
        // one by 2.0 to 3.8 ms, varying with i % 7.
        const std::int64_t gps = T0 + i * 100'000;
        fixes.push_back(NavFix{
            static_cast<double>(515'000'000 + i * 13) / 1e7, static_cast<double>(-1'000'000 - i * 7) / 1e7,
            from_unix_micros(gps), from_unix_micros(gps + 2'000 + (i % 7) * 300),
            static_cast<double>(870 + (i % 13) * 4) / 10, static_cast<double>(1200 + (i % 11) * 25) / 100,
            static_cast<double>(30 + (i % 5) * 5) / 10});
    }
    return fixes;
}

// Calls run RUNS times and takes the middle of the sorted times, index 2 of 5, so one slow run
// does not shift the result. Whatever run builds locally is also destroyed inside the timed span.
template <class Run>
double median_ms(Run&& run) {
    std::vector<double> times;
    for (int r = 0; r < RUNS; ++r) {
        const auto start = Clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main() {
    const std::vector<NavFix> fixes = make_fixes();
    // The process id keeps two benches running at once from sharing a journal file.
    const std::string path = "/tmp/navolith-journal-bench-" + std::to_string(::getpid());
    const JournalPolicy policy{1000, std::nullopt, 0, Duration{1, 0}};

    const double add_ms = median_ms([&] {
        NavFileBuilder builder;
        for (const NavFix& fix : fixes) builder.add_fix(fix);
    });
    std::uint64_t size = 0;
    // The unlink drops the previous run's journal, so each run writes a fresh file and size covers
    // one run only.
    const double journal_ms = median_ms([&] {
        ::unlink(path.c_str());
        auto journal = JournalWriter::create(path, policy);
        NavFileBuilder builder;
        for (const NavFix& fix : fixes) {
            if (!journal->record_fix(fix)) std::abort();
            builder.add_fix(fix);
        }
        // Closing belongs to the timed work, and the size is read only after it has succeeded.
        if (!journal->close()) std::abort();
        size = journal->size();
    });
    // Loads the last run's journal into memory first, so the replay timing contains no file
    // reading.
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::uint64_t replayed = 0;
    const double replay_ms = median_ms([&] { replayed = replay_journal(bytes)->items; });
    ::unlink(path.c_str());

    std::printf("journal, %zu fixes (median of %d runs)\n", FIXES, RUNS);
    std::printf("  add_fix alone:           %8.1f ms\n", add_ms);
    // Milliseconds times 1e6 are nanoseconds: a difference of 200 ms over one million fixes prints
    // as 200 ns per fix.
    std::printf("  record_fix + add_fix:    %8.1f ms (%.0f ns per fix for the journal)\n", journal_ms,
                (journal_ms - add_ms) * 1e6 / FIXES);
    std::printf("  replay:                  %8.1f ms (%llu items)\n", replay_ms,
                static_cast<unsigned long long>(replayed));
    std::printf("  journal size: %llu bytes, %.1f bytes per fix\n", static_cast<unsigned long long>(size),
                static_cast<double>(size) / FIXES);
    return 0;
}
