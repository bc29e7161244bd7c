#include "navolith/journaled_builder.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "navolith/storage.hpp"
#include "support/log_capture.hpp"

namespace navolith {
namespace {

constexpr std::int64_t S = 1'000'000;
constexpr std::int64_t T0 = 1'709'287'200 * S;  // 2024-03-01 10:00:00 UTC

Timestamp t(std::int64_t micros) {
    return *from_unix_micros(T0 + micros);
}

NavFix fix(int i) {
    return NavFix{51.0 + i * 1e-5, -0.1 + i * 1e-5, t(i * S), std::nullopt, std::nullopt, 12.5, std::nullopt};
}

SatelliteReport report(int i) {
    return *make_satellite_report({make_satellite(Constellation::Gps, 7, true, 45.0, 90.0, 40.0)}, t(i * S),
                                  std::nullopt);
}

BuilderOptions titled(std::string title) {
    Meta meta;
    meta.title = std::move(title);
    return BuilderOptions{Duration{1, 0}, std::move(meta), true};
}

// A file size limit makes writes past it fail as a full disk does; SIGXFSZ is ignored
// while it holds so that the write returns the error instead of ending the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit small = saved_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

  private:
    struct rlimit saved_{};
    void (*old_handler_)(int);
};

class JournaledBuilderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("navolith-journaled-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(std::string_view name = "rec.journal") const { return (dir_ / name).string(); }
    JournalOptions journal() const { return JournalOptions{path(), JournalPolicy{}}; }

    std::filesystem::path dir_;
};

// The journal takes every option and item before the builder does, so the builder
// recovered from it finishes into the same file; options after the first item change
// nothing.
TEST_F(JournaledBuilderTest, RecoveryRebuildsWhatWasAdded) {
    JournaledBuilder builder(titled("first"));
    ASSERT_TRUE(builder.start_journal(journal()).has_value());
    ASSERT_TRUE(builder.set_options(titled("second")).has_value());
    EXPECT_FALSE(builder.is_adding());
    ASSERT_TRUE(builder.add_fix(fix(0)).has_value());
    ASSERT_TRUE(builder.add_fixes({fix(1), fix(2)}, {report(1), std::nullopt}).has_value());
    ASSERT_TRUE(builder.add_annotation(*make_annotation(t(S), "stop", MarkerIcon::Pin)).has_value());
    ASSERT_TRUE(builder.add_style(*make_event_marker_style("a", MarkerIcon::Gear, "#ff9900")).has_value());
    EXPECT_TRUE(builder.is_adding());
    ASSERT_TRUE(builder.set_options(titled("ignored")).has_value());
    EXPECT_EQ(builder.options(), titled("second"));

    auto recovered = JournaledBuilder::recover(path());
    ASSERT_TRUE(recovered.has_value());
    EXPECT_TRUE(recovered->is_adding());
    EXPECT_FALSE(recovered->has_journal());
    EXPECT_EQ(recovered->options(), titled("second"));
    auto original = std::move(builder).finish();
    auto rebuilt = std::move(*recovered).finish();
    ASSERT_TRUE(original.has_value());
    ASSERT_TRUE(rebuilt.has_value());
    EXPECT_EQ(rebuilt->rows(), original->rows());
}

// A resumed builder appends to the same journal after its last good record: a torn tail
// is removed, and fixes coded against the replayed ones decode.
TEST_F(JournaledBuilderTest, AResumedBuilderKeepsJournalingIntoTheSameFile) {
    {
        JournaledBuilder builder;
        ASSERT_TRUE(builder.start_journal(journal()).has_value());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(builder.add_fix(fix(i)).has_value());
    }
    std::filesystem::resize_file(path(), std::filesystem::file_size(path()) - 2);
    {
        testing::LogCapture capture;
        auto resumed = JournaledBuilder::recover(path(), JournalPolicy{});
        ASSERT_TRUE(resumed.has_value());
        EXPECT_TRUE(resumed->has_journal());
        for (int i = 3; i < 6; ++i) ASSERT_TRUE(resumed->add_fix(fix(i)).has_value());
    }
    auto replay = recover_journal(path());
    ASSERT_TRUE(replay.has_value());
    EXPECT_FALSE(replay->cut.has_value());
    EXPECT_EQ(replay->items, 5U);  // the torn third fix is gone, the three new ones follow
    auto file = std::move(replay->builder).finish();
    ASSERT_TRUE(file.has_value());
    const NavFileRows rows = file->rows();
    ASSERT_EQ(rows.points.size(), 5U);
    EXPECT_EQ(rows.points[4].fix, fix(5));
}

// A creation that fails part way (a full disk) leaves no file behind, so a retry does not
// meet "File exists" and recover does not meet a journal too short to read.
TEST_F(JournaledBuilderTest, AFailedCreationRemovesItsFile) {
    std::expected<void, JournalError> started;
    JournaledBuilder builder(titled(std::string(100, 't')));
    {
        FileSizeLimit limit(40);  // the header fits, the options record does not
        started = builder.start_journal(journal());
    }
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().message(), "I/O error: File too large (os error 27): \"" + path() + "\"");
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_FALSE(builder.has_journal());
    {
        FileSizeLimit limit(8);  // not even the header
        started = JournaledBuilder().start_journal(journal());
    }
    ASSERT_FALSE(started.has_value());
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_TRUE(builder.start_journal(journal()).has_value());
}

// add_fixes puts every row into both the journal and the builder or none into either,
// whatever the flush policy, the file included.
TEST_F(JournaledBuilderTest, AddFixesIsAllOrNothingWhenTheJournalFails) {
    for (std::uint64_t flush_every : {1U, 64U}) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        JournaledBuilder builder;
        ASSERT_TRUE(builder.start_journal({path(), JournalPolicy{flush_every, std::nullopt, 0, std::nullopt}})
                        .has_value());
        ASSERT_TRUE(builder.add_fixes({fix(0), fix(1)}, {}).has_value());
        ASSERT_TRUE(builder.add_fix(fix(2)).has_value());
        const auto before = std::filesystem::file_size(path());
        std::vector<NavFix> many;
        std::vector<std::optional<SatelliteReport>> reports;
        for (int i = 3; i < 5003; ++i) {
            many.push_back(fix(i));
            reports.emplace_back(report(i));
        }
        std::expected<void, JournalError> added;
        {
            FileSizeLimit limit(before + 4000);
            added = builder.add_fixes(many, reports);
        }
        ASSERT_FALSE(added.has_value()) << flush_every;
        EXPECT_TRUE(added.error().is_io());
        // The failed unit's flush may have handed over the three fixes buffered before it
        // (some 25 bytes), and nothing of the unit itself (some 100,000 bytes).
        EXPECT_LE(std::filesystem::file_size(path()), before + 100) << flush_every;
        auto replay = recover_journal(path());
        ASSERT_TRUE(replay.has_value());
        EXPECT_FALSE(replay->cut.has_value()) << flush_every;
        auto file = std::move(builder).finish();
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->rows().points.size(), 3U) << flush_every;
        EXPECT_EQ(replay->items, 3U) << flush_every;
    }
}

}  // namespace
}  // namespace navolith
