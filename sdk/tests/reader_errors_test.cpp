// The reader on crafted images: every refusal with its exact text, the older layout's
// fallbacks, the accepted attribute forms and the warnings for kept unknown values.

#include <gtest/gtest.h>

#include <functional>

#include "navolith/storage.hpp"
#include "support/hdf5_describe.hpp"
#include "support/log_capture.hpp"
#include "support/nav_file_images.hpp"

namespace navolith {
namespace {

using hdf5::ElementType;
using testing::at_micros;
using testing::image_of;
using testing::ImageEditor;

// All 64 bits set, the largest uint64. The unsigned time columns hold it for a record that lacks
// that time; it shares its bits with -1 microseconds.
constexpr std::uint64_t ABSENT = 18446744073709551615u;

using Edit = std::function<void(ImageEditor&)>;

// Makes the crafted images: the rows become a file image, the edit changes it through the editor,
// and finish() yields the bytes. A failed ASSERT inside an edit leaves only the edit, so the test
// still goes on to read the image.
std::vector<std::uint8_t> edited(const NavFileRows& file, const Edit& edit) {
    ImageEditor editor(image_of(file));
    edit(editor);
    return editor.finish();
}

// Gives one string for either outcome, so a single comparison checks both whether the read failed
// and with what text. The marker <read> stands for success.
std::string read_error(const std::vector<std::uint8_t>& image) {
    auto read = read_nav_file_bytes(image);
    if (read) return "<read>";
    return read.error().message();
}

NavFileRows read_ok(const std::vector<std::uint8_t>& image) {
    auto read = read_nav_file_bytes(image);
    // EXPECT is used because a fatal assertion needs a function that returns void. After a failed
    // read the caller goes on with empty rows.
    EXPECT_TRUE(read.has_value()) << read.error().message();
    return read ? read->rows() : NavFileRows{};
}

// Lays the texts out as rows of a fixed width, one after another, in the form the text columns are
// stored in.
std::vector<std::uint8_t> text_rows(std::initializer_list<std::string_view> texts, std::size_t width) {
    std::vector<std::uint8_t> bytes;
    for (std::string_view t : texts) {
        bytes.insert(bytes.end(), t.begin(), t.end());
        // The text is already counted in size(), so the new size is the earlier rows plus one
        // width: "ab" at width 512 gives 2 + 512 - 2 = 512. The added zeros are both terminator
        // and padding; a text as long as the width would get neither.
        bytes.resize(bytes.size() + width - t.size(), 0);
    }
    return bytes;
}

TEST(ReaderVersion, AcceptedAndRefusedVersionTexts) {
    // A version is a decimal integer that may have a plus sign and leading zeros.
    for (std::string_view accepted : {"2", "+2", "1", "+1", "0002"}) {
        auto image = edited(NavFileRows{},
                            [&](ImageEditor& e) { e.set_text_attribute("", "navolith_version", accepted); });
        EXPECT_EQ(read_error(image), "<read>") << accepted;
    }
    // Blanks, a fraction or a sign without digits are refused. 4294967298 is 2^32 + 2, which would
    // pass as version 2 if the number were cut to 32 bits.
    for (std::string_view refused : {"3", "0", "-1", "2.0", " 2", "", "+", "4294967298", "2 "}) {
        auto image = edited(NavFileRows{},
                            [&](ImageEditor& e) { e.set_text_attribute("", "navolith_version", refused); });
        EXPECT_EQ(read_error(image), "unsupported Navolith file version: \"" + std::string(refused) + "\"");
    }
    auto missing = edited(NavFileRows{}, [](ImageEditor& e) { e.remove_attribute("", "navolith_version"); });
    EXPECT_EQ(read_error(missing), "unsupported Navolith file version: \"<missing>\"");
    // An integer attribute counts as missing, although the same 2 would be accepted as text.
    auto integer = edited(NavFileRows{}, [](ImageEditor& e) {
        e.remove_attribute("", "navolith_version");
        ASSERT_TRUE(hdf5::write_int64_attribute(e.group(""), "navolith_version", 2));
    });
    EXPECT_EQ(read_error(integer), "unsupported Navolith file version: \"<missing>\"");
}

// The byte e9 opens a three-byte sequence in UTF-8, but a space follows it, so one byte at index 3
// is invalid. For the listed attributes this refuses the file, even for sdk_commit_time, where
// valid text that is no date only brings a warning. The version reports the byte escaped, inside
// its own error.
TEST(ReaderAttributes, TextsThatAreNotUtf8AreRefusedButAVersionKeepsItsOwnText) {
    const std::string latin_1 = "caf\xe9 au lait";
    for (std::string_view name : {"meta_title", "meta_device", "meta_notes", "meta_identity",
                                  "meta_travel_mode", "sdk_version", "sdk_git_commit", "sdk_commit_time"}) {
        auto image = edited(NavFileRows{}, [&](ImageEditor& e) { e.set_text_attribute("", name, latin_1); });
        EXPECT_EQ(read_error(image), "attribute \"" + std::string(name) +
                                         "\" is not UTF-8: invalid utf-8 sequence of 1 bytes from index 3");
    }
    auto version =
        edited(NavFileRows{}, [&](ImageEditor& e) { e.set_text_attribute("", "navolith_version", latin_1); });
    EXPECT_EQ(read_error(version), "unsupported Navolith file version: \"caf\\x{e9} au lait\"");
}

// A text attribute may be of fixed or variable length, in ASCII or UTF-8, and a scalar or an array
// of one. The title shows that the value arrives, and a successful read shows that the version was
// understood in the same form.
TEST(ReaderAttributes, EveryStringFormIsText) {
    using hdf5::StringForm;
    const std::vector<std::string> two{"2"};
    const std::vector<std::string> pair{"2", "2"};
    for (StringForm form : {StringForm::FixedUtf8, StringForm::FixedAscii, StringForm::VariableUtf8,
                            StringForm::VariableAscii}) {
        for (bool scalar : {true, false}) {
            auto image = edited(NavFileRows{}, [&](ImageEditor& e) {
                e.remove_attribute("", "navolith_version");
                ASSERT_TRUE(hdf5::write_string_attribute(e.group(""), "navolith_version", two, form, scalar));
                ASSERT_TRUE(hdf5::write_string_attribute(e.group(""), "meta_title", two, form, scalar));
            });
            EXPECT_EQ(read_ok(image).meta.title, "2");
        }
        // An array of two strings is not one text.
        auto image = edited(NavFileRows{}, [&](ImageEditor& e) {
            e.remove_attribute("", "navolith_version");
            ASSERT_TRUE(hdf5::write_string_attribute(e.group(""), "navolith_version", pair, form, false));
        });
        EXPECT_EQ(read_error(image), "unsupported Navolith file version: \"<missing>\"");
    }
}

TEST(ReaderMeta, MissingOrNonTextMetadataIsAbsentAndUnknownModeWarns) {
    NavFileRows nav = testing::rich_nav_file();
    auto image = edited(nav, [](ImageEditor& e) {
        e.remove_attribute("", "meta_title");
        e.remove_attribute("", "meta_device");
        // An integer under a text attribute's name is treated like a missing attribute and does
        // not refuse the file.
        ASSERT_TRUE(hdf5::write_int64_attribute(e.group(""), "meta_device", 7));
        e.set_text_attribute("", "meta_travel_mode", "Car");
    });
    testing::LogCapture capture;
    const NavFileRows read = read_ok(image);
    EXPECT_EQ(read.meta.title, std::nullopt);
    EXPECT_EQ(read.meta.device, std::nullopt);
    // Empty text is a value of its own and stays distinct from an absent attribute.
    EXPECT_EQ(read.meta.notes, "");
    EXPECT_EQ(read.meta.travel_mode, TravelMode::other("Car"));
    ASSERT_FALSE(capture.messages(LOG_READ).empty());
    // Only the first warning is compared, because the rich file's event marker styles bring
    // warnings of their own after it.
    EXPECT_EQ(capture.messages(LOG_READ)[0], "unknown meta_travel_mode value \"Car\", preserving it as-is");
}

TEST(ReaderMeta, ProvenanceIsTakenAsReadAndABadCommitTimeOnlyWarns) {
    auto image = edited(NavFileRows{}, [](ImageEditor& e) {
        e.set_text_attribute("", "sdk_version", "not a version");
        e.set_text_attribute("", "sdk_commit_time", "yesterday");
    });
    testing::LogCapture capture;
    const NavFileRows read = read_ok(image);
    EXPECT_EQ(read.meta.sdk_version, "not a version");
    EXPECT_EQ(read.meta.sdk_git_commit, std::nullopt);
    EXPECT_EQ(read.meta.sdk_commit_time, std::nullopt);
    ASSERT_EQ(capture.messages(LOG_PROVENANCE).size(), 1u);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(capture.messages(LOG_PROVENANCE)[0].rfind("the sdk_commit_time attribute is \"yesterday\"", 0),
              0u);

    auto offset = edited(NavFileRows{}, [](ImageEditor& e) {
        e.set_text_attribute("", "sdk_commit_time", "2024-05-06T07:08:09.123+02:00");
    });
    const NavFileRows with_offset = read_ok(offset);
    // This is 05:08:09.123 in UTC, two hours before the written time, with the milliseconds kept.
    EXPECT_EQ(with_offset.meta.sdk_commit_time, at_micros(1'714'972'089'123'000));
}

// A version 1 file may lack the separate receiver and host time columns. The reader then uses the
// primary time as the receiver time and leaves sys_time and eph_m empty, while columns that are
// present, such as heading, read as usual.
TEST(ReaderVersionOne, MissingOptionalColumnsFallBack) {
    NavFileRows nav = testing::rich_nav_file();
    auto image = edited(nav, [](ImageEditor& e) {
        e.set_text_attribute("", "navolith_version", "1");
        e.remove("nav_points", "gps_time_us");
        e.remove("nav_points", "sys_time_us");
        e.remove("nav_points", "eph_m");
        e.remove("sat_reports", "gps_time_us");
        e.remove("sat_reports", "sys_time_us");
        // Distinct small times show which row supplied each report: the report on point 2 is row
        // 1, so it has to read back as 6.
        e.replace_column<std::int64_t>("sat_reports", "time", ElementType::Int64, {5, 6, 7});
    });
    const NavFileRows read = read_ok(image);
    ASSERT_EQ(read.points.size(), 4u);
    ASSERT_TRUE(read.points[0].satellites && read.points[2].satellites && read.points[3].satellites);
    // The primary time of the host-only point becomes its receiver time.
    for (std::size_t i = 0; i < 4; ++i) {
        const NavFix& original = nav.points[i].fix;
        EXPECT_EQ(read.points[i].fix.gps_time, original.gps_time ? original.gps_time : original.sys_time);
        EXPECT_EQ(read.points[i].fix.sys_time, std::nullopt);
        EXPECT_EQ(read.points[i].fix.eph_m, std::nullopt);
        EXPECT_EQ(read.points[i].fix.heading, original.heading);
    }
    EXPECT_EQ(read.points[2].satellites->gps_time, at_micros(6));
    EXPECT_EQ(read.points[0].satellites->sys_time, std::nullopt);
    EXPECT_EQ(read.points[3].satellites->tracked, nav.points[3].satellites->tracked);

    // With the version left as written, the same missing column is an HDF5 error: falling back to
    // the time column belongs to version 1.
    auto without_time = edited(nav, [](ImageEditor& e) { e.remove("sat_reports", "gps_time_us"); });
    EXPECT_EQ(read_error(without_time).rfind("HDF5 error: ", 0), 0u);
    // Without host times, the report that had only a host time has none left.
    auto without_sys = edited(nav, [](ImageEditor& e) { e.remove("sat_reports", "sys_time_us"); });
    // Unlike gps_time_us, the sys_time_us column itself may be missing here. The refusal comes
    // from report 1 being left without a time, not from the absent column.
    EXPECT_EQ(read_error(without_sys), "satellite report 1 has neither a receiver nor a host timestamp");
}

struct ErrorCase {
    std::string name;
    Edit edit;
    // Compared in full, unless it ends in a space: then it is only the start of the expected
    // message, and a varying rest, such as library text or the file's length, is left out. It must
    // not be empty, since its last character is read.
    std::string message;
};

// Each case edits a fresh image of the rich file, so no case affects another. That file has four
// points, three reports and five tracked satellites, and the row and index numbers in the messages
// count from 0.
TEST(ReaderErrors, EveryKindWithItsText) {
    const std::string big = std::string(600, 'a');
    const std::vector<ErrorCase> cases = {
        {"missing nav_points", [](ImageEditor& e) { e.remove("", "nav_points"); }, "HDF5 error: "},
        {"missing required column", [](ImageEditor& e) { e.remove("markers", "label"); }, "HDF5 error: "},
        {"tracked_sats missing", [](ImageEditor& e) { e.remove("", "tracked_sats"); }, "HDF5 error: "},
        {"channel member not a group",
         [](ImageEditor& e) { e.replace_column<double>("channels", "loose", ElementType::Float64, {1.0}); },
         "HDF5 error: "},
        {"string column",
         [](ImageEditor& e) {
             e.remove("nav_points", "lat");
             // A group takes the dataset's place, so the name still exists but cannot be read as a
             // column.
             ASSERT_TRUE(hdf5::create_group(e.group("nav_points"), "lat"));
         },
         "HDF5 error: "},
        {"external dataset link",
         [](ImageEditor& e) {
             e.remove("nav_points", "lat");
             // No elsewhere.nvl is created by this test: the refusal names the link and rests on
             // where it leads, not on a failure to open the target.
             ASSERT_TRUE(hdf5::create_external_link(e.group("nav_points"), "lat", "elsewhere.nvl",
                                                    "/nav_points/lat"));
         },
         "HDF5 error: link 'lat' leads outside the file"},
        {"external channel link",
         [](ImageEditor& e) {
             ASSERT_TRUE(
                 hdf5::create_external_link(e.group("channels"), "ext", "elsewhere.nvl", "/channels/accel"));
         },
         "HDF5 error: link 'ext' leads outside the file"},
        {"lat one row short",
         [](ImageEditor& e) {
             e.replace_column<double>("nav_points", "lat", ElementType::Float64, {1, 2, 3});
         },
         "dataset \"lat\" in group \"nav_points\": expected 4 rows but found 3"},
        {"gps column checked first",
         [](ImageEditor& e) {
             // Both columns have a bad length, and the message names gps_time_us, which pins the
             // order in which the two are checked.
             e.replace_column<double>("nav_points", "eph_m", ElementType::Float64, {1});
             e.replace_column<std::uint64_t>("nav_points", "gps_time_us", ElementType::Uint64,
                                             {1, 2, 3, 4, 5});
         },
         "dataset \"gps_time_us\" in group \"nav_points\": expected 4 rows but found 5"},
        {"nav point without time",
         [](ImageEditor& e) {
             // Points 0, 1 and 3 keep a receiver time, so the absent host times below do them no
             // harm. Point 2 is the only one to lose both.
             e.replace_column<std::uint64_t>("nav_points", "gps_time_us", ElementType::Uint64,
                                             {1, 2, ABSENT, 4});
             e.replace_column<std::uint64_t>("nav_points", "sys_time_us", ElementType::Uint64,
                                             {ABSENT, ABSENT, ABSENT, ABSENT});
         },
         "nav point 2 has neither a receiver nor a host timestamp"},
        {"time out of range",
         [](ImageEditor& e) {
             // The last value is the midnight that ends 262142-12-31, the final day the timestamp
             // range covers.
             e.replace_column<std::uint64_t>("nav_points", "sys_time_us", ElementType::Uint64,
                                             {1, 2, 3, 8210266876800000000u});
         },
         "nav_points/sys_time_us: record 3 holds 8210266876800000000 microseconds, past the range a UTC "
         "timestamp covers"},
        {"negative out of range",
         [](ImageEditor& e) {
             // The column is unsigned but its bits are read as a signed number: 2^63 has only the
             // sign bit set and becomes -2^63, the value in the message.
             e.replace_column<std::uint64_t>("nav_points", "gps_time_us", ElementType::Uint64,
                                             {0x8000000000000000u, 2, 3, 4});
         },
         "nav_points/gps_time_us: record 0 holds -9223372036854775808 microseconds, past the range a UTC "
         "timestamp covers"},
        {"report without time",
         [](ImageEditor& e) {
             // Report 1 still has its host time, so the first report left without any time is
             // report 2.
             e.replace_column<std::uint64_t>("sat_reports", "gps_time_us", ElementType::Uint64,
                                             {1, ABSENT, ABSENT});
         },
         "satellite report 2 has neither a receiver nor a host timestamp"},
        {"nav_point_idx equal to N",
         [](ImageEditor& e) {
             // Four points have the indices 0 to 3, so 4 is the smallest index that is out of
             // range.
             e.replace_column<std::uint64_t>("sat_reports", "nav_point_idx", ElementType::Uint64, {0, 4, 3});
         },
         "sat_reports/nav_point_idx: record 1 holds index 4, past the row count of nav_points (4)"},
        {"sat_report_idx equal to R",
         [](ImageEditor& e) {
             e.replace_column<std::uint64_t>("tracked_sats", "sat_report_idx", ElementType::Uint64,
                                             {0, 0, 2, 3, 2});
         },
         "tracked_sats/sat_report_idx: record 3 holds index 3, past the row count of sat_reports (3)"},
        {"constellation code 6",
         [](ImageEditor& e) {
             // An unknown constellation refuses the file, whereas an unknown marker icon is kept
             // with a warning. The message gives the code, not the row.
             e.replace_column<std::uint8_t>("tracked_sats", "constellation", ElementType::Uint8,
                                            {0, 1, 2, 6, 3});
         },
         "unknown constellation code 6 in dataset \"tracked_sats/constellation\""},
        {"tracked_sats row mismatch",
         [](ImageEditor& e) { e.replace_column<float>("tracked_sats", "snr", ElementType::Float32, {1}); },
         "dataset \"snr\" in group \"tracked_sats\": expected 5 rows but found 1"},
        {"marker time out of range",
         [](ImageEditor& e) {
             // Marker times are stored signed. This one lies one microsecond before
             // -262144-12-31T00:00:00Z, the earliest second the range covers.
             e.replace_column<std::int64_t>("markers", "time", ElementType::Int64,
                                            {1, -8334601315200000001, 3});
         },
         "markers/time: record 1 holds -8334601315200000001 microseconds, past the range a UTC timestamp "
         "covers"},
        {"label without terminator",
         [](ImageEditor& e) {
             auto rows = text_rows({"a", "b", ""}, 256);
             // Fills all 256 bytes of row 1, which leaves no room for the nul that has to end a
             // label.
             std::fill(rows.begin() + 256, rows.begin() + 512, 'x');
             e.replace_dataset("markers", "label", ElementType::Uint8, rows.data(), {3, 256});
         },
         "markers/label: the field row has no nul terminator in its 256 bytes"},
        {"event marker without time",
         [](ImageEditor& e) {
             e.replace_column<std::uint64_t>("event_markers", "sys_time_us", ElementType::Uint64,
                                             {1, ABSENT});
         },
         "event marker 1 has no timestamp"},
        {"annotation of 600 bytes",
         [&](ImageEditor& e) {
             // The 600 bytes in one dimension split into one full row of 512 and a rest of 88,
             // which is too short to be a field.
             std::vector<std::uint8_t> bytes(600, 0);
             e.replace_dataset("event_markers", "annotation", ElementType::Uint8, bytes.data(), {600});
         },
         "event_markers/annotation: a field row of 88 bytes, where the field is 512 bytes wide"},
        {"annotation with trailing byte",
         [](ImageEditor& e) {
             auto rows = text_rows({"ab", ""}, 512);
             // The text takes offsets 0 and 1 and its nul is at 2, so this byte lies in the
             // padding, where only zeros are accepted.
             rows[3] = 'c';
             e.replace_dataset("event_markers", "annotation", ElementType::Uint8, rows.data(), {2, 512});
         },
         "event_markers/annotation: the field row has a non-nul byte at offset 3, past its nul terminator"},
        {"event marker with empty path",
         [](ImageEditor& e) {
             // Empty text is a well-formed field, as the empty annotations show, but a variant
             // path has to name something.
             auto rows = text_rows({"a", ""}, 256);
             e.replace_dataset("event_markers", "variant_path", ElementType::Uint8, rows.data(), {2, 256});
         },
         "event_markers/variant_path: record 1 is empty"},
        {"style with empty path",
         [](ImageEditor& e) {
             auto rows = text_rows({"a", "", "c"}, 256);
             e.replace_dataset("event_marker_styles", "variant_path", ElementType::Uint8, rows.data(),
                               {3, 256});
         },
         "event_marker_styles/variant_path: record 1 is empty"},
        {"style colour not UTF-8",
         [](ImageEditor& e) {
             auto rows = text_rows({"", "\xff", ""}, 8);
             e.replace_dataset("event_marker_styles", "color_hex", ElementType::Uint8, rows.data(), {3, 8});
         },
         "event_marker_styles/color_hex: the field row is not UTF-8: "},
        {"style rows mismatch",
         [](ImageEditor& e) {
             auto rows = text_rows({"", ""}, 32);
             e.replace_dataset("event_marker_styles", "icon_name", ElementType::Uint8, rows.data(), {2, 32});
         },
         "dataset \"icon_name\" in group \"event_marker_styles\": expected 3 rows but found 2"},
        {"vector channel value count",
         [](ImageEditor& e) {
             // The count is of the whole flat value column, of which this channel needs six
             // entries. The message names the group channels without the channel itself.
             e.replace_column<double>("channels/accel", "value", ElementType::Float64, {1, 2, 3});
         },
         "dataset \"value\" in group \"channels\": expected 6 rows but found 3"},
        {"channel time out of range",
         [](ImageEditor& e) {
             // The value fits an int64, whose maximum is about 9.22e18, yet it is past the
             // timestamp range, which ends near 8.21e18.
             e.replace_column<std::int64_t>("channels/heading", "time", ElementType::Int64,
                                            {9000000000000000000});
         },
         "channels/time: record 0 holds 9000000000000000000 microseconds, past the range a UTC timestamp "
         "covers"},
        {"nav_points time too large",
         [](ImageEditor& e) {
             // Null data gives the dataset a shape without any values. It declares 1,000,000,000
             // rows of 8 bytes, 8,000,000,000 bytes in all, in a small image.
             e.replace_dataset("nav_points", "time", ElementType::Int64, nullptr, {1'000'000'000});
         },
         "dataset \"nav_points/time\" declares 8000000000 bytes of data, past what a "},
        {"channel value too large",
         [](ImageEditor& e) {
             // 2^30 * 2^30 values of 8 bytes make 2^63 bytes, one more than an int64 can hold, so
             // the size in the message needs unsigned arithmetic.
             e.replace_dataset("channels/accel", "value", ElementType::Float64, nullptr,
                               {1u << 30, 1u << 30});
         },
         "dataset \"channels/accel/value\" declares 9223372036854775808 bytes of data, past what a "},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = read_error(edited(testing::rich_nav_file(), c.edit));
        if (c.message.back() == ' ') {
            EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST(ReaderErrors, NotAnHdf5File) {
    for (const std::vector<std::uint8_t>& image :
         {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(4096, 0),
          std::vector<std::uint8_t>{'N', 'V', 'L'}}) {
        auto read = read_nav_file_bytes(image);
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(std::holds_alternative<file_error::Hdf5>(read.error().detail));
        // The wording after the prefix is left open; the test asks only that some detail follows
        // it.
        EXPECT_GT(read.error().message().size(), std::string("HDF5 error: ").size());
    }
}

TEST(ReaderErrors, SizeGuardNamesTheDeclaredBytesAndFileLength) {
    const auto image = edited(NavFileRows{}, [](ImageEditor& e) {
        e.replace_dataset("nav_points", "time", ElementType::Int64, nullptr, {1'000'000'000});
    });
    auto read = read_nav_file_bytes(image);
    ASSERT_FALSE(read.has_value());
    // The table of messages leaves the end of this text open, so the error's own fields are
    // compared here with exact numbers.
    const auto* too_large = std::get_if<file_error::DatasetTooLarge>(&read.error().detail);
    ASSERT_NE(too_large, nullptr);
    EXPECT_EQ(too_large->declared_bytes, 8'000'000'000u);
    EXPECT_EQ(too_large->file_length, image.size());
}

// Each dataset within the guard, but together past it: the second one is refused.
TEST(ReaderErrors, SizeGuardCoversAllDatasetsTogether) {
    NavFileRows nav;
    nav.channels = {Channel{"a", {}, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    // Declares the same number of rows for both datasets of the channel and writes no values, so
    // only the declared sizes grow with the argument.
    const auto craft = [&](std::uint64_t rows) {
        return edited(nav, [&](ImageEditor& e) {
            e.replace_dataset("channels/a", "time", ElementType::Int64, nullptr, {rows});
            e.replace_dataset("channels/a", "value", ElementType::Float64, nullptr, {rows});
        });
    };
    // Unwritten datasets store no data: the image's length does not depend on their rows.
    const std::uint64_t limit = 1032 * craft(1).size();
    // Each dataset declares about two thirds of the limit, so one fits and two do not. For an
    // image of 9,000 bytes the limit is 9,288,000; 774,000 rows then declare 6,192,000 bytes per
    // dataset and 12,384,000 together.
    const std::uint64_t rows = limit * 2 / 3 / 8;
    const auto image = craft(rows);
    // The row count was worked out from another image, so the two lengths have to agree before the
    // message can be relied on.
    ASSERT_EQ(1032 * image.size(), limit);
    EXPECT_EQ(read_error(image), "the datasets read up to dataset \"channels/a/value\" declare " +
                                     std::to_string(2 * rows * 8) + " bytes of data together, past what a " +
                                     std::to_string(image.size()) + "-byte file can hold");
}

// Reports 0 and 2 both claim point 3, and report 1 claims point 1. Satellite rows 0, 1 and 3
// belong to report 2 and end up on point 3, while row 4 goes with report 1 to point 1. Row 2
// belongs to report 0 and disappears with it when report 2 takes its place. Points 0 and 2 are
// left without a report.
TEST(ReaderLinks, LaterReportsWinAndSatellitesJoinInRowOrder) {
    auto image = edited(testing::rich_nav_file(), [](ImageEditor& e) {
        e.replace_column<std::uint64_t>("sat_reports", "nav_point_idx", ElementType::Uint64, {3, 1, 3});
        e.replace_column<std::uint64_t>("tracked_sats", "sat_report_idx", ElementType::Uint64,
                                        {2, 2, 0, 2, 1});
    });
    const NavFileRows read = read_ok(image);
    const NavFileRows nav = testing::rich_nav_file();
    EXPECT_EQ(read.points[0].satellites, std::nullopt);
    EXPECT_EQ(read.points[2].satellites, std::nullopt);
    ASSERT_TRUE(read.points[1].satellites.has_value());
    EXPECT_EQ(read.points[1].satellites->tracked,
              std::vector<Satellite>{nav.points[3].satellites->tracked[2]});
    EXPECT_EQ(read.points[1].satellites->sys_time, nav.points[2].satellites->sys_time);
    // Row 2 replaces row 0 on point 3; the satellites keep their row order.
    const std::vector<Satellite> expected{nav.points[0].satellites->tracked[0],
                                          nav.points[0].satellites->tracked[1],
                                          nav.points[3].satellites->tracked[1]};
    EXPECT_EQ(read.points[3].satellites->tracked, expected);
    EXPECT_EQ(read.points[3].satellites->gps_time, nav.points[3].satellites->gps_time);
}

TEST(ReaderWarnings, UnknownDescriptiveValuesAreKeptWithAWarning) {
    auto image = edited(testing::rich_nav_file(), [](ImageEditor& e) {
        e.replace_column<std::uint8_t>("markers", "icon", ElementType::Uint8, {4, 200, 14});
    });
    testing::LogCapture capture;
    const NavFileRows read = read_ok(image);
    EXPECT_EQ(read.markers[1].icon_code, 200);
    EXPECT_EQ(read.markers[2].icon_code, 14);
    EXPECT_EQ(read.event_marker_styles[2].icon_name, "sparkle");
    EXPECT_EQ(read.event_marker_styles[2].color, "red");
    // An icon name or colour that is not given reads as absent and brings no warning.
    EXPECT_EQ(read.event_marker_styles[1].icon_name, std::nullopt);
    EXPECT_EQ(read.event_marker_styles[1].color, std::nullopt);
    // The full list also pins the order: marker icons first, then the style's icon name, then its
    // colour. Code 4 brings no warning. The last two warnings come from values the rich file
    // already holds, not from the edit above.
    EXPECT_EQ(capture.messages(LOG_READ),
              (std::vector<std::string>{
                  "unrecognized markers/icon code 200, preserving it as-is",
                  "unrecognized markers/icon code 14, preserving it as-is",
                  "unrecognized event_marker_styles/icon_name value \"sparkle\", preserving it as-is",
                  "unrecognized event_marker_styles/color_hex value \"red\", preserving it as-is"}));
}

TEST(ReaderChannels, SortedByNameWithAttributesInEveryAcceptedForm) {
    NavFileRows nav;
    // The channels are written in the order zeta, alpha, Not_An_Identifier and come back in byte
    // order, where capitals precede small letters.
    nav.channels = {
        Channel{"zeta", {at_micros(1)}, {1.0}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        Channel{"alpha", {at_micros(2)}, {2.0}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        Channel{"Not_An_Identifier", {}, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    const std::vector<std::string> one{"only"};
    auto image = edited(nav, [&](ImageEditor& e) {
        const hdf5::Group zeta = e.group("channels/zeta");
        ASSERT_TRUE(
            hdf5::write_string_attribute(zeta, "components", one, hdf5::StringForm::VariableAscii, true));
        // 90.5 is exact in a float32, so it widens to the same double and can be compared for
        // equality.
        ASSERT_TRUE(hdf5::write_float32_attribute(zeta, "period_deg", 90.5f, false, 1));
        ASSERT_TRUE(hdf5::write_string_attribute(zeta, "unit", one, hdf5::StringForm::FixedAscii, true));
        const hdf5::Group alpha = e.group("channels/alpha");
        // Two values for one period, an integer unit and an empty component list are not accepted
        // forms. Each leaves its field absent without refusing the file, whereas the empty
        // description below is valid text and is kept.
        ASSERT_TRUE(hdf5::write_float32_attribute(alpha, "period_deg", 1.0f, false, 2));
        ASSERT_TRUE(hdf5::write_int64_attribute(alpha, "unit", 3));
        ASSERT_TRUE(
            hdf5::write_string_attribute(alpha, "components", {}, hdf5::StringForm::FixedUtf8, false));
        ASSERT_TRUE(hdf5::write_text_attribute(alpha, "description", ""));
    });
    const NavFileRows read = read_ok(image);
    ASSERT_EQ(read.channels.size(), 3u);
    EXPECT_EQ(read.channels[0].name, "Not_An_Identifier");
    EXPECT_EQ(read.channels[1].name, "alpha");
    EXPECT_EQ(read.channels[1].period_deg, std::nullopt);
    EXPECT_EQ(read.channels[1].unit, std::nullopt);
    EXPECT_EQ(read.channels[1].components, std::nullopt);
    EXPECT_EQ(read.channels[1].description, "");
    EXPECT_EQ(read.channels[2].name, "zeta");
    // A scalar string is read as a list with one component.
    EXPECT_EQ(read.channels[2].components, std::vector<std::string>{"only"});
    EXPECT_EQ(read.channels[2].period_deg, 90.5);
    EXPECT_EQ(read.channels[2].unit, ChannelUnit::from_stored_label("only"));
}

}  // namespace
}  // namespace navolith
