/*
 * Checks that items written to a journal on disk replay into a builder which finishes into the
 * same NavFile as a builder given those items directly. A test takes a list of Step values and
 * sends it down two paths: record() into a JournalWriter, whose bytes go to replay_journal(), and
 * apply() into a NavFileBuilder. same() or plain equality then compares the two finished files.
 * Other tests damage the bytes, or frame bad records by hand, and check where replay stops and
 * what it reports. The rest cover the recovery log, the flush policy and writes the system
 * refuses.
 */
#include "navolith/journal.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "journal/crc32c.hpp"
#include "journal/wire.hpp"
#include "support/journal_round_trip.hpp"
#include "support/log_capture.hpp"

namespace navolith {
namespace {

using testing::LogCapture;

// Times here are counted in microseconds and S is one second of them, so T0 / S gives back the
// whole seconds that Timestamp::from_parts takes.
constexpr std::int64_t S = 1'000'000;
constexpr std::int64_t T0 = 1'709'287'200 * S;  // 2024-03-01 10:00:00 UTC
// The logger name by which the recovery test picks its messages out of a LogCapture.
constexpr const char* JOURNAL = "navolith_sdk.journal";

// Takes an offset from T0, so t(S / 2) is half a second after it. The result is dereferenced
// unchecked, which is fine only for offsets that stay within the supported range.
Timestamp t(std::int64_t micros) {
    return *from_unix_micros(T0 + micros);
}

// One call on a builder, and the same call on a journal.
using Step =
    std::variant<BuilderOptions, NavFix, SatelliteReport, Annotation, EventMarker, Channel, EventMarkerStyle>;

// Returns nothing, so whatever a builder call reports is dropped; the tests judge the builder by
// the file it finishes into. A kind of item added to Step needs an overload both here and in
// record(), or std::visit does not compile.
void apply(NavFileBuilder& builder, const Step& step) {
    struct Visitor {
        NavFileBuilder& b;
        void operator()(const BuilderOptions& o) {
            // One options step becomes up to three builder calls, while the journal takes the same
            // options as a single record.
            b.set_satellite_window(o.satellite_window);
            // Options without a meta leave the builder's own in place.
            if (o.meta) b.set_meta(*o.meta);
            b.set_lenient_errors(o.lenient_errors);
        }
        void operator()(const NavFix& v) { b.add_fix(v); }
        void operator()(const SatelliteReport& v) { b.add_report(v); }
        void operator()(const Annotation& v) { b.add_annotation(v); }
        void operator()(const EventMarker& v) { b.add_event_marker(v); }
        void operator()(const Channel& v) { b.add_channel(v); }
        void operator()(const EventMarkerStyle& v) { b.add_style(v); }
    };
    std::visit(Visitor{builder}, step);
}

// Hands the journal's result back, because the tests check each write. The overloads must all
// return the same type, as std::visit requires of its visitor.
std::expected<void, JournalError> record(JournalWriter& journal, const Step& step) {
    struct Visitor {
        JournalWriter& j;
        auto operator()(const BuilderOptions& o) { return j.record_options(o); }
        auto operator()(const NavFix& v) { return j.record_fix(v); }
        auto operator()(const SatelliteReport& v) { return j.record_report(v); }
        auto operator()(const Annotation& v) { return j.record_annotation(v); }
        auto operator()(const EventMarker& v) { return j.record_event_marker(v); }
        auto operator()(const Channel& v) { return j.record_channel(v); }
        auto operator()(const EventMarkerStyle& v) { return j.record_style(v); }
    };
    return std::visit(Visitor{journal}, step);
}

// The window has both seconds and nanoseconds, and the meta has an absent text beside an empty
// one, so a coding that dropped a part or merged the two cases would show up in the comparison.
BuilderOptions options() {
    Meta meta = *make_meta("Ride", "unit 7", std::nullopt, "", TravelMode::other("hovercraft"));
    return BuilderOptions{Duration{2, 250'000'000}, std::move(meta), true};
}

// Every kind of item, with the values a compact coding could get wrong: fine nanoseconds,
// times before 1970, absent optionals, extreme floats, every channel unit kind.
std::vector<Step> every_kind() {
    // This NaN heading is why the results of these steps are compared with same(): a NaN is
    // unequal to itself, so == would fail on a correct replay.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two times with three components each need six values, laid out time by time.
    Channel vector_channel =
        *make_channel("accel", {t(0), t(500'000)}, {1, 2, 3, -4, 5.5, 6}, ChannelUnit(UNIT_CATALOG[12]),
                      std::nullopt, "three axes", std::vector<std::string>{"x", "y", "z"});
    Channel custom_channel = *make_channel("rpm", {t(0)}, {3000}, ChannelUnit::custom("rpm").value(),
                                           std::nullopt, std::nullopt, std::nullopt);
    // Name and unit are assigned to a copy of a finished channel, so the new values do not pass
    // through make_channel.
    Channel legacy_channel = custom_channel;
    legacy_channel.name = "legacy";
    legacy_channel.unit = ChannelUnit::from_stored_label("");
    return {
        options(),
        NavFix{51.5, -0.1, t(0), t(37), 90.0, 3.5, 4.0},
        NavFix{51.50001, -0.10002, t(S), std::nullopt, std::nullopt, 0.0, std::nullopt},
        NavFix{-89.999, 179.99999, std::nullopt, *Timestamp::from_parts(T0 / S + 2, 123'456'789), nan,
               std::numeric_limits<double>::infinity(), -0.0},
        NavFix{1e-300, -1e300, t(3 * S), t(3 * S + 1), std::nullopt, std::nullopt, 1.0},
        NavFix{0.0, 0.0, *from_unix_micros(-5 * S), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        SatelliteReport{{Satellite{Constellation::Qzss, 4'000'000'000U, true, 45.1F, std::nullopt, 99.0F},
                         Satellite{Constellation::Gps, 7, false, std::nullopt, 270.0F, std::nullopt}},
                        t(1'500'000),
                        std::nullopt},
        SatelliteReport{{}, std::nullopt, *Timestamp::from_parts(T0 / S + 1, 7)},
        *make_annotation(t(2 * S), "fuel stop", MarkerIcon::Wrench),
        *make_annotation(t(S / 2), std::nullopt, MarkerIcon::Pin),
        *make_event_marker("power/boot", t(2'500'000), "cold start"),
        *make_event_marker("a", t(100), std::nullopt),
        EventMarker{std::nullopt, t(0), std::string(600, 'x')},  // skipped: neither kept nor journaled
        vector_channel,
        custom_channel,
        EventMarkerStyle{"power/boot", "no_such_icon", "orange"},
        *make_event_marker_style("power/boot", MarkerIcon::Gear, "#ff9900"),
        *make_event_marker_style("a", std::nullopt, std::nullopt),
        legacy_channel,
        // As a file may hold it: a name and a period that a new channel may not have.
        Channel{"Odd Name", {t(0)}, {1.0}, std::nullopt, 360.0, std::nullopt, std::nullopt},
    };
}

// Gives each test its own directory. JournalWriter::create refuses a path that exists, so a
// journal left by another test or process under the same name would make a test fail.
class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps apart test processes that run at once, and the test name keeps
        // apart tests within one process.
        dir_ = std::filesystem::temp_directory_path() /
               ("navolith-journal-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    // Runs after the test body has returned, when the writers local to it are already destroyed
    // and have handed over their last records.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(std::string_view name = "rec.journal") const { return (dir_ / name).string(); }

    // A file that cannot be opened gives an empty vector, the same as an empty file.
    static std::vector<std::uint8_t> contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Writes `steps` and returns the journal's bytes; `ends` gets the size after each step.
    std::vector<std::uint8_t> write(const std::vector<Step>& steps,
                                    std::vector<std::uint64_t>* ends = nullptr) {
        // The file is always path(), so a test can call write() once; a second call would meet the
        // existing file.
        auto journal = JournalWriter::create(path(), JournalPolicy{});
        EXPECT_TRUE(journal.has_value());
        for (const Step& step : steps) {
            EXPECT_TRUE(record(*journal, step).has_value());
            // size() counts the header and also records not yet handed to the file. A skipped item
            // leaves it unchanged, so `ends` can hold the same offset twice in a row, one entry
            // for each step.
            if (ends) ends->push_back(journal->size());
        }
        // Closing comes before reading, since the policy may still be holding records back from
        // the file.
        EXPECT_TRUE(journal->close().has_value());
        return contents(path());
    }

    std::filesystem::path dir_;
};

// Builds the expected file from the first `count` steps, without a journal. `count` must not
// exceed steps.size(). finish() consumes the builder, and value() throws if finishing failed,
// which fails the test.
NavFile finish_steps(const std::vector<Step>& steps, std::size_t count) {
    NavFileBuilder builder;
    for (std::size_t i = 0; i < count; ++i) apply(builder, steps[i]);
    return std::move(builder).finish().value();
}

// Equal content, a NaN heading counting as equal to a NaN heading of the same bits.
bool same(const NavFile& file_a, const NavFile& file_b) {
    // The comparison changes headings, so it works on its own rows and leaves both files as they
    // were.
    NavFileRows a = file_a.rows();
    NavFileRows b = file_b.rows();
    // The loop indexes both lists by one counter, so unequal lengths have to end the comparison
    // first.
    if (a.points.size() != b.points.size()) return false;
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        auto& ha = a.points[i].fix.heading;
        auto& hb = b.points[i].fix.heading;
        // Comparing the bits keeps two NaNs with different payloads unequal, so a replay that
        // replaced one NaN by another is noticed.
        if (ha && hb && std::isnan(*ha) &&
            std::bit_cast<std::uint64_t>(*ha) == std::bit_cast<std::uint64_t>(*hb)) {
            // Both headings become the same ordinary number, which lets the final == compare
            // everything else. A NaN in any other field is not evened out.
            ha = hb = 0.0;
        }
    }
    return a == b;
}

TEST(Crc32c, MatchesTheCheckValueOfTheCastagnoliPolynomial) {
    const std::string check = "123456789";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
    EXPECT_EQ(journal::crc32c(bytes), 0xE3069283U);
    // The second argument continues an earlier checksum: the sum of "1234" carried on over "56789"
    // must equal the sum of all nine digits in one go.
    EXPECT_EQ(journal::crc32c(bytes.subspan(4), journal::crc32c(bytes.first(4))), 0xE3069283U);
    // Without bytes the result is the starting value, so continuing from an empty piece changes
    // nothing.
    EXPECT_EQ(journal::crc32c({}), 0U);
}

TEST_F(JournalTest, ReplayFinishesIntoTheSameFileAsTheBuilder) {
    const std::vector<Step> steps = every_kind();
    auto replay = replay_journal(write(steps));
    ASSERT_TRUE(replay.has_value()) << replay.error().message();
    EXPECT_FALSE(replay->cut.has_value());
    // Of the 20 steps, 18 count as items. The options do reach the journal as a record, but are
    // not an item.
    EXPECT_EQ(replay->items, steps.size() - 2);  // neither the options nor the skipped marker
    const NavFile recovered = std::move(replay->builder).finish().value();
    EXPECT_TRUE(same(recovered, finish_steps(steps, steps.size())));
    const NavFileRows rows = recovered.rows();
    // same() would also accept two files that had both lost the NaN heading, so its presence is
    // checked on its own.
    EXPECT_TRUE(std::any_of(rows.points.begin(), rows.points.end(),
                            [](const NavPoint& p) { return p.fix.heading && std::isnan(*p.fix.heading); }));
    // The meta is checked against literal values for the same reason: both paths could have
    // dropped it and still agree.
    EXPECT_EQ(recovered.meta().title, "Ride");
    EXPECT_EQ(recovered.meta().travel_mode, TravelMode::other("hovercraft"));
}

// A receiver's fixes (decimals of a few digits) take about 20 bytes; computed floats,
// coded by their changed bits, still round-trip.
TEST_F(JournalTest, FixesOfASteadyRecordingTakeFewBytes) {
    std::vector<Step> steps;
    for (int i = 0; i < 1000; ++i) {
        // Integers divided by a power of ten give decimals of few digits: the latitude starts at
        // 51.5 and grows by 0.000013 a step, and the heading cycles from 87.0 to 91.8. The
        // remainders by 7, 13, 11 and 5 vary the fields without randomness.
        steps.push_back(NavFix{(515'000'000 + i * 130) / 1e7, (-1'000'000 - i * 70) / 1e7, t(i * S),
                               t(i * S + 2'000 + (i % 7) * 300), (870 + (i % 13) * 4) / 10.0,
                               (1200 + (i % 11) * 25) / 100.0, (30 + (i % 5) * 5) / 10.0});
    }
    // Products and square roots fill the whole mantissa, so these values have no short decimal
    // form to be coded by.
    for (int i = 0; i < 100; ++i) {
        steps.push_back(NavFix{51.5 + i * 1.3e-5, std::sqrt(i + 2.0), t((1000 + i) * S), std::nullopt,
                               std::nullopt, i * 0.1 / 3, std::nullopt});
    }
    std::vector<std::uint64_t> ends;
    const auto bytes = write(steps, &ends);
    // ends[999] is the size after the thousandth fix, before the computed ones, so only the steady
    // recording is averaged. The bound of 24 bytes leaves some room above the usual size.
    EXPECT_LE(static_cast<double>(ends[999] - journal::HEADER_BYTES) / 1000, 24.0);
    auto replay = replay_journal(bytes);
    ASSERT_TRUE(replay.has_value());
    EXPECT_EQ(replay->items, 1100U);
    // No step here has a NaN, so plain equality is enough.
    EXPECT_EQ(std::move(replay->builder).finish().value(), finish_steps(steps, steps.size()));
}

// Cutting the journal anywhere gives every record that ends before the cut, and the
// builder of exactly those items.
TEST_F(JournalTest, TruncationAtEveryByteRecoversTheRecordsBeforeIt) {
    const std::vector<Step> steps = every_kind();
    std::vector<std::uint64_t> ends;
    const auto bytes = write(steps, &ends);
    // The full length is included, so the uncut journal goes through the same checks.
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        auto replay = replay_journal(std::span(bytes).first(length));
        // A journal cut inside its header gives an error, not a replay with a cut: without the
        // whole header nothing shows that the bytes are a journal.
        if (length < journal::HEADER_BYTES) {
            ASSERT_FALSE(replay.has_value());
            EXPECT_EQ(replay.error().message(), "not a navolith journal: " + std::to_string(length) +
                                                    " bytes, shorter than its 16-byte header");
            continue;
        }
        ASSERT_TRUE(replay.has_value()) << length;
        // Counts steps, not records. The skipped marker shares its end with the step before it, so
        // both are counted at once, and finish_steps() skips that marker again.
        const std::size_t complete =
            std::count_if(ends.begin(), ends.end(), [&](auto end) { return end <= length; });
        // A journal that stops exactly between two records, or right after the header, looks like
        // one that was ended there, so no cut is reported.
        const bool at_boundary =
            length == journal::HEADER_BYTES || std::find(ends.begin(), ends.end(), length) != ends.end();
        EXPECT_EQ(replay->cut.has_value(), !at_boundary) << length;
        if (replay->cut) {
            EXPECT_EQ(replay->cut->reason, JournalCut::Reason::Torn);
            // The cut runs from the start of the torn record to the end of the data, with no byte
            // left unaccounted for.
            EXPECT_EQ(replay->cut->offset + replay->cut->bytes, length);
        }
        EXPECT_TRUE(same(std::move(replay->builder).finish().value(), finish_steps(steps, complete)))
            << length;
    }
}

// A flipped bit anywhere after the header cuts the journal at the record that holds it:
// the records before it come back, no record after it.
TEST_F(JournalTest, EveryFlippedBitCutsAtItsRecord) {
    const std::vector<Step> steps = every_kind();
    std::vector<std::uint64_t> ends;
    const auto bytes = write(steps, &ends);
    // Holds the offset at which each record starts and, last, the end of the journal.
    std::vector<std::uint64_t> records = {journal::HEADER_BYTES};
    for (auto end : ends) {
        // A skipped item wrote no bytes; its repeated end would add a record of zero length and
        // shift the indexes used below.
        if (end != records.back()) records.push_back(end);
    }
    for (std::size_t at = journal::HEADER_BYTES; at < bytes.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            auto damaged = bytes;
            damaged[at] ^= static_cast<std::uint8_t>(1U << bit);
            auto replay = replay_journal(damaged);
            ASSERT_TRUE(replay.has_value());
            // The index of the record that holds `at`, which is also the number of records before
            // it. With starts 16, 40 and 55 and `at` 45, upper_bound finds 55 at index 2; less 1
            // gives 1, so one record is intact and the cut is at 40. The last entry lies past each
            // `at`, so upper_bound always finds one.
            const auto intact = static_cast<std::uint64_t>(
                std::upper_bound(records.begin(), records.end(), at) - records.begin() - 1);
            // `records` includes the options record, which `items` leaves out, so it can be
            // compared with a position in the list of starts.
            EXPECT_EQ(replay->records, intact) << at << ":" << bit;
            ASSERT_TRUE(replay->cut.has_value());
            EXPECT_EQ(replay->cut->offset, records[intact]);
            (void)replay->cut->message();
            (void)std::move(replay->builder).finish();
        }
    }
}

// Builds the 16-byte header by hand: the signature in bytes 0 to 7, the version in 8 to 11 and a
// checksum in 12 to 15.
std::vector<std::uint8_t> header() {
    std::vector<std::uint8_t> bytes(journal::SIGNATURE.begin(), journal::SIGNATURE.end());
    journal::Encoder(bytes).little_endian(journal::FORMAT_VERSION, 4);
    // The argument is evaluated before the encoder appends, so the checksum covers the 12 bytes so
    // far and not itself.
    journal::Encoder(bytes).little_endian(journal::crc32c(bytes), 4);
    return bytes;
}

// A record with a correct checksum around any body.
void append_record(std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t> body) {
    // Marks the length prefix, because the checksum covers the length as well as the body.
    const std::size_t start = bytes.size();
    // The encoder appends to `bytes` itself, so its writes and the direct insert below land in the
    // order of the calls.
    journal::Encoder out(bytes);
    out.varint(body.size());
    bytes.insert(bytes.end(), body.begin(), body.end());
    out.little_endian(journal::crc32c(std::span(bytes).subspan(start)), 4);
}

// Puts the type byte first and lets `encode` append the fields. The cases below use 1 for options,
// 2 for a fix, 3 for a satellite report, 4 for an annotation, 5 for an event marker, 6 for a
// channel and 7 for a style.
std::vector<std::uint8_t> body(std::uint8_t type, auto&& encode) {
    std::vector<std::uint8_t> bytes = {type};
    journal::Encoder out(bytes);
    encode(out);
    return bytes;
}

// A fix record with a GPS time and no other optional field: its flags, the two position
// bytes, then the time and the position as deltas from the fix before.
std::vector<std::uint8_t> gps_fix_body(std::int64_t time, std::int64_t lat, std::int64_t lon) {
    return body(2, [&](journal::Encoder& o) {
        o.byte(0x01);
        o.byte(0xF0);
        o.byte(0xFF);
        o.signed_varint(time);
        o.signed_varint(lat);
        o.signed_varint(lon);
    });
}

// Each case stands between two good fixes. Replay has to keep the first, cut at the start of the
// case and not resume with the second, although that record is intact.
TEST(JournalReplay, RecordsWithIntactChecksumsButBadContentAreCut) {
    // An empty `cut` leaves the message unchecked; the place of the cut and the item count are
    // checked for these cases too.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> record;  // a whole framed record
        std::string cut;
    };
    // The checksum matches the bad body, so replay gets past the checksum and has to refuse the
    // content itself.
    auto framed = [](std::vector<std::uint8_t> b) {
        std::vector<std::uint8_t> bytes;
        append_record(bytes, std::move(b));
        return bytes;
    };
    std::vector<std::uint8_t> huge_length;
    // Only a length, 2^40 = 1099511627776, with no body of that size. It is refused against the
    // record limit of 2^31 bytes, not reported as a torn record.
    journal::Encoder(huge_length).varint(std::uint64_t{1} << 40);
    // Each varint byte carries seven bits and a mark that more follow, so ten of 0xFF already
    // bring 70 bits, past the 64 a length can have.
    std::vector<std::uint8_t> overlong(10, 0xFF);
    overlong.push_back(0x01);
    // The fields of this fix are complete. The extra byte is inside the length and the checksum,
    // so only a check that decoding used up the body can find it.
    auto with_spare_byte = gps_fix_body(0, 0, 0);
    with_spare_byte.push_back(7);
    const std::vector<Case> cases = {
        {"unknown type", framed({42, 1, 2, 3}), "the record has the unknown type 42"},
        {"empty record", framed({}), "the record's content does not decode: an empty record"},
        {"absurd length", huge_length,
         "the record declares 1099511627776 bytes, past the 2147483648-byte record limit"},
        {"varint past 64 bits", overlong,
         "the record's content does not decode: a record length longer than 64 bits"},
        {"fix without a time", framed({2, 0x00, 0xF0, 0xFF, 0, 0}),
         "the record's content does not decode: provide gps_time or sys_time"},
        {"fix cut short", framed({2, 0x01}),
         "the record's content does not decode: the record ends inside a field"},
        {"fix with spare bytes", framed(with_spare_byte),
         "the record's content does not decode: bytes past the record's fields"},
        {"fix time past the range", framed(gps_fix_body(MAX_MICROS, 0, 0)),
         "the record's content does not decode: a timestamp past the supported range"},
        {"satellites more than the record holds",
         framed(body(3,
                     [](journal::Encoder& o) {
                         o.byte(0x01);
                         o.time(t(0));
                         // Claims 2^60 satellites with no byte after the count, so the decoder has
                         // to weigh a count against what is left in the record before it acts on
                         // it.
                         o.varint(std::uint64_t{1} << 60);
                     })),
         "the record's content does not decode: a count of 1152921504606846976 elements, more than the "
         "record holds"},
        {"unknown constellation",
         framed(body(3,
                     [](journal::Encoder& o) {
                         o.byte(0x01);
                         o.time(t(0));
                         o.varint(1);
                         o.byte(0x07);
                         o.varint(3);
                     })),
         "the record's content does not decode: a satellite with the unknown bits 7"},
        {"annotation label with a nul byte",
         framed(body(4,
                     [](journal::Encoder& o) {
                         o.time(t(0));
                         // The length is given because a string made from the literal alone would
                         // end at the nul byte.
                         o.optional_text(std::string("a\0b", 3));
                         o.byte(0);
                     })),
         "the record's content does not decode: markers/label: \"a\\0b\" has a nul byte at offset 1"},
        {"event marker with a bad path",
         framed(body(5,
                     [](journal::Encoder& o) {
                         o.text("a//b");
                         o.time(t(0));
                         o.optional_text(std::nullopt);
                     })),
         ""},
        {"channel with a value missing",
         framed(body(6,
                     [](journal::Encoder& o) {
                         o.text("speed");
                         // Two times are announced, each following as a signed and an unsigned
                         // number.
                         o.varint(2);
                         o.signed_varint(T0);
                         o.varint(0);
                         o.signed_varint(1);
                         o.varint(0);
                         o.byte(0);
                         // One value for two times. A channel without components needs one value
                         // for each time, hence "expected 2 values but got 1".
                         o.varint(1);
                         o.f64(1.0);
                     })),
         "the record's content does not decode: channel \"speed\": expected 2 values but got 1"},
        // What the builder's callers refuse and the reader would refuse in the written file.
        {"style without a variant path",
         framed(body(7,
                     [](journal::Encoder& o) {
                         o.text("");
                         o.optional_text(std::nullopt);
                         o.optional_text(std::nullopt);
                     })),
         "the record's content does not decode: a style without a variant path"},
        {"style colour that is not UTF-8",
         framed(body(7,
                     [](journal::Encoder& o) {
                         o.text("a");
                         o.optional_text(std::nullopt);
                         // The byte 0xFF cannot occur anywhere in UTF-8.
                         o.optional_text(std::string("\xff"));
                     })),
         "the record's content does not decode: a text that is not UTF-8: invalid utf-8 sequence of 1 bytes "
         "from index 0"},
        {"style colour past its field",
         framed(body(7,
                     [](journal::Encoder& o) {
                         o.text("a");
                         o.optional_text(std::nullopt);
                         // Eight bytes, one more than a colour such as "#ff9900".
                         o.optional_text(std::string("#1234567"));
                     })),
         "the record's content does not decode: a style text of 8 bytes"},
        {"annotation label that is not UTF-8",
         framed(body(4,
                     [](journal::Encoder& o) {
                         o.time(t(0));
                         // 0xE9 opens a three-byte UTF-8 sequence and the text ends right after
                         // it, so the message says incomplete, not invalid, and names index 3.
                         o.optional_text(std::string("caf\xe9"));
                         o.byte(0);
                     })),
         "the record's content does not decode: a text that is not UTF-8: incomplete utf-8 byte sequence "
         "from "
         "index 3"},
        {"event marker annotation that is not UTF-8",
         framed(body(5,
                     [](journal::Encoder& o) {
                         o.text("a");
                         o.time(t(0));
                         // An overlong coding of the nul character. It holds no nul byte, so a
                         // search for one passes it, and only the UTF-8 check refuses it.
                         o.optional_text(std::string("\xc0\x80"));
                     })),
         ""},
        {"title with a nul byte",
         framed(body(1,
                     [](journal::Encoder& o) {
                         // This flag announces a meta after the two numbers of the window. The
                         // title is the first of its five optional texts.
                         o.byte(0x02);
                         o.varint(0);
                         o.varint(0);
                         o.optional_text(std::string("ri\0h", 4));
                         for (int i = 0; i < 4; ++i) o.optional_text(std::nullopt);
                     })),
         "the record's content does not decode: the title value has a nul byte at offset 2"},
        {"channel description with a nul byte",
         framed(body(6,
                     [](journal::Encoder& o) {
                         o.text("speed");
                         o.varint(0);
                         // This flag announces the description, which then follows as a plain
                         // text.
                         o.byte(0x04);
                         o.text(std::string("a\0b", 3));
                         o.varint(0);
                     })),
         "the record's content does not decode: a channel text with a nul byte: \"a\\0b\""},
        {"channel name that is a path",
         framed(body(6,
                     [](journal::Encoder& o) {
                         // A slash separates group names in an HDF5 path, so this name would lead
                         // to a group inside another one.
                         o.text("a/b");
                         o.varint(0);
                         o.byte(0);
                         o.varint(0);
                     })),
         "the record's content does not decode: a channel name that cannot name a group: \"a/b\""},
        {"options with a window past a second of nanoseconds",
         framed(body(1,
                     [](journal::Encoder& o) {
                         o.byte(0);
                         o.varint(0);
                         // The nanoseconds must stay below 1,000,000,000; a whole second belongs
                         // in the seconds before them.
                         o.varint(1'000'000'000);
                     })),
         "the record's content does not decode: a satellite window with 1000000000 nanoseconds"},
    };
    for (const Case& c : cases) {
        auto bytes = header();
        // Nothing comes before this fix, so its deltas are counted from zero and T0 stands as the
        // full time.
        append_record(bytes, gps_fix_body(T0, 51, 1));
        const std::size_t case_offset = bytes.size();
        bytes.insert(bytes.end(), c.record.begin(), c.record.end());
        // Deltas of zero repeat the fix before, so this record would replay well if replay went on
        // past the case.
        append_record(bytes, gps_fix_body(0, 0, 0));
        auto replay = replay_journal(bytes);
        ASSERT_TRUE(replay.has_value()) << c.name;
        EXPECT_EQ(replay->items, 1U) << c.name;
        ASSERT_TRUE(replay->cut.has_value()) << c.name;
        EXPECT_EQ(replay->cut->offset, case_offset) << c.name;
        if (!c.cut.empty()) {
            EXPECT_EQ(replay->cut->message(), c.cut) << c.name;
        }
    }
}

TEST(JournalReplay, AHeaderOfAnotherFormatOrVersionIsAnError) {
    auto wrong_version = header();
    wrong_version[8] = 2;
    // The encoder refers to the vector, so it can be made before the resize. Cutting to 12 bytes
    // drops the old checksum and the new one takes its place; with a stale one the header would be
    // reported as damaged, not as another version.
    journal::Encoder version_crc(wrong_version);
    wrong_version.resize(12);
    version_crc.little_endian(journal::crc32c(wrong_version), 4);
    auto damaged = header();
    // Changes a version byte but keeps the checksum. The expected message speaks of damage, so the
    // checksum has to be checked before the version is believed.
    damaged[9] ^= 1;
    auto nvl = header();
    // The checksum no longer matches here either, yet the signature is what gets reported, so it
    // is checked before the checksum.
    nvl[1] = 'H';
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
        {wrong_version, "unsupported journal version: 2"},
        {damaged, "the journal header is damaged: its checksum does not match"},
        {nvl, "not a navolith journal: it does not start with the journal signature"},
        {{}, "not a navolith journal: 0 bytes, shorter than its 16-byte header"},
    };
    for (const auto& [bytes, text] : cases) {
        auto replay = replay_journal(bytes);
        ASSERT_FALSE(replay.has_value()) << text;
        EXPECT_EQ(replay.error().message(), text);
        EXPECT_FALSE(replay.error().is_io());
    }
    // A header alone is a complete journal with no items, not a torn one.
    auto bare = replay_journal(header());
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->items, 0U);
    EXPECT_FALSE(bare->cut.has_value());
}

TEST_F(JournalTest, RecoveryLogsTheItemsAndTheCut) {
    const auto bytes = write({options(), NavFix{1.0, 2.0, t(0), std::nullopt, {}, {}, {}},
                              NavFix{1.5, 2.5, t(S), std::nullopt, {}, {}, {}}});
    {
        // The capture ends with this block, so the second recovery starts with an empty list of
        // messages.
        LogCapture capture;
        auto replay = recover_journal(path());
        ASSERT_TRUE(replay.has_value());
        EXPECT_EQ(capture.messages(JOURNAL),
                  std::vector<std::string>{"recovered 2 item(s) from the journal \"" + path() + "\""});
        EXPECT_EQ(capture.records().back().level, LogLevel::Info);
    }
    // A record ends in its four checksum bytes, so dropping three leaves the last fix torn with
    // its body whole. It must be cut all the same.
    std::filesystem::resize_file(path(), bytes.size() - 3);
    LogCapture capture;
    auto replay = recover_journal(path());
    ASSERT_TRUE(replay.has_value());
    EXPECT_EQ(replay->items, 1U);
    const std::uint64_t cut_at = replay->cut->offset;
    // The cut length is the size of the shortened file less the offset where the torn record
    // starts.
    EXPECT_EQ(capture.messages(JOURNAL),
              std::vector<std::string>{"recovered 1 item(s) from the journal \"" + path() + "\"; cut " +
                                       std::to_string(bytes.size() - 3 - cut_at) + " byte(s) at offset " +
                                       std::to_string(cut_at) + ": the journal ends inside a record"});
    EXPECT_EQ(capture.records().back().level, LogLevel::Warning);

    // A file that cannot be read is an I/O error with the system's text and the path, unlike bytes
    // that are no journal.
    auto missing = recover_journal(path("missing"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is_io());
    EXPECT_EQ(missing.error().message(),
              "I/O error: No such file or directory (os error 2): \"" + path("missing") + "\"");
}

TEST_F(JournalTest, AnExistingFileIsNeverOverwritten) {
    {
        std::ofstream(path()) << "a journal left by a crash";
    }
    auto journal = JournalWriter::create(path(), JournalPolicy{});
    ASSERT_FALSE(journal.has_value());
    EXPECT_EQ(journal.error().message(), "I/O error: File exists (os error 17): \"" + path() + "\"");
    // The text written above is 25 bytes long, so the refused create neither emptied the file nor
    // added to it.
    EXPECT_EQ(contents(path()).size(), 25U);
}

// Records reach the file when the policy says, and the destructor hands over the rest.
TEST_F(JournalTest, RecordsReachTheFileAsThePolicySays) {
    const NavFix fix{1.0, 2.0, t(0), std::nullopt, {}, {}, {}};
    {
        auto journal = JournalWriter::create(
            path(),
            JournalPolicy{.flush_every = 3, .flush_interval = {}, .sync_every = 0, .sync_interval = {}});
        ASSERT_TRUE(journal.has_value());
        // The header is in the file as soon as create returns, before any record.
        EXPECT_EQ(contents(path()).size(), journal::HEADER_BYTES);
        ASSERT_TRUE(journal->record_fix(fix).has_value());
        ASSERT_TRUE(journal->record_fix(fix).has_value());
        // Two records are still held back; the third reaches flush_every and takes all three to
        // the file.
        EXPECT_EQ(contents(path()).size(), journal::HEADER_BYTES);
        ASSERT_TRUE(journal->record_fix(fix).has_value());
        EXPECT_EQ(contents(path()).size(), journal->size());
        ASSERT_TRUE(journal->record_fix(fix).has_value());
        // The fourth record starts a new count and waits. Leaving the block destroys the writer
        // without a close(), and the replay below finds all four.
        EXPECT_LT(contents(path()).size(), journal->size());
    }
    EXPECT_EQ(replay_journal(contents(path()))->items, 4U);

    // A flush interval of zero is over as soon as it starts, so each record reaches the file
    // within the call that records it.
    auto timed = JournalWriter::create(
        path("timed"),
        JournalPolicy{.flush_every = 0, .flush_interval = Duration{}, .sync_every = 2, .sync_interval = {}});
    ASSERT_TRUE(timed.has_value());
    ASSERT_TRUE(timed->record_fix(fix).has_value());
    EXPECT_EQ(contents(path("timed")).size(), timed->size());
    ASSERT_TRUE(timed->record_fix(fix).has_value());
    EXPECT_EQ(contents(path("timed")).size(), timed->size());
}

// A write that the system refuses (here a file size limit, as a full disk would) fails
// the record that met it and every later call with the same error; what reached the
// file replays as a prefix.
TEST_F(JournalTest, AFailedWriteFailsEveryLaterCallAndLeavesAPrefix) {
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Passing the size limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write fails with an error that the journal can return.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Room for the header and a few records. Only the soft limit is lowered, so the process may
    // raise it again afterwards.
    small.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto journal = JournalWriter::create(path(), JournalPolicy{});
    // A default std::expected<void, ...> holds success, which lets the loop start; it then stops
    // at the first record refused.
    std::expected<void, JournalError> recorded;
    int accepted = 0;
    for (int i = 0; i < 100 && recorded; ++i) {
        recorded = journal->record_fix(NavFix{51.0 + i * 1e-5, -0.1, t(i * S), std::nullopt, {}, {}, {}});
        if (recorded) ++accepted;
    }
    // A different kind of record, to show that the failure belongs to the journal and not to one
    // kind of call.
    const auto later = journal->record_style(EventMarkerStyle{"a", std::nullopt, std::nullopt});
    const auto closed = journal->close();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal handler are restored before the outcome is asserted: a failing ASSERT
    // returns from the test at once and would leave both in force for later tests.
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(recorded.has_value());
    EXPECT_TRUE(recorded.error().is_io());
    EXPECT_EQ(recorded.error().message(), "I/O error: File too large (os error 27): \"" + path() + "\"");
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().message(), recorded.error().message());
    EXPECT_FALSE(closed.has_value());
    auto replay = replay_journal(contents(path()));
    ASSERT_TRUE(replay.has_value());
    // Each record reported as accepted is in the file. The refused one may have left some of its
    // bytes there, but it does not count as an item.
    EXPECT_EQ(replay->items, static_cast<std::uint64_t>(accepted));
}

// Every seed of the journal fuzzer and every journal it found a fault with: what replays
// and finishes writes and reads back equal.
TEST(JournalReplay, SeedsAndReproducersFinishIntoFilesThatReadBackEqual) {
    int journals = 0;
    for (const char* dir : {NAVOLITH_JOURNAL_SEEDS_DIR, NAVOLITH_JOURNAL_REGRESSIONS_DIR}) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            // Notes kept beside the journals are not test inputs.
            if (entry.path().extension() == ".md") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            const std::string outcome = testing::journal_round_trip(bytes);
            // EXPECT lets the loop go on after a fault, so one run names each journal that has
            // one.
            EXPECT_FALSE(outcome.starts_with("FAULT")) << entry.path() << ": " << outcome;
            ++journals;
        }
    }
    // Without this, directories that hold no journals would let the test pass without checking
    // anything.
    EXPECT_GT(journals, 0);
}

}  // namespace
}  // namespace navolith
