/*
 * Checks the exact message text of the two error types for file access. A field error describes
 * one text field that cannot be stored or read; a file error covers the whole file and can carry a
 * field error inside, adding the group and column in front. The tests build the errors directly
 * from made-up values, so they fix wording, number format and escaping, not when an error is
 * raised. The last ones cover the input/output kind, including its form built from a system error
 * number.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "navolith/errors.hpp"

namespace navolith {
namespace {

TEST(FieldError, Messages) {
    // The length of 4 is needed because the text has a nul at offset 2; without it the string
    // would end there and the escaping would go untested.
    const FieldError nul{field_error::NulByte{std::string("ab\0c", 4), 2}};
    // The message prints the length it is given and does not measure the text: the sample has
    // three characters but reports 300 bytes. The quote inside the text is escaped.
    const FieldError too_long{field_error::TooLong{"x\"y", 300, 255}};
    const FieldError no_terminator{field_error::NoTerminator{256}};
    const FieldError not_utf8{field_error::NotUtf8{"invalid utf-8 sequence of 1 bytes from index 2"}};
    const FieldError trailing{field_error::TrailingByte{3}};
    // The found width comes first and the field's own width second.
    const FieldError width{field_error::Width{88, 512}};

    EXPECT_EQ(nul.message(), R"("ab\0c" has a nul byte at offset 2)");
    EXPECT_EQ(too_long.message(), R"("x\"y" is 300 bytes, past the 255 bytes the field holds)");
    EXPECT_EQ(no_terminator.message(), "the field row has no nul terminator in its 256 bytes");
    EXPECT_EQ(not_utf8.message(),
              "the field row is not UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
    EXPECT_EQ(trailing.message(), "the field row has a non-nul byte at offset 3, past its nul terminator");
    EXPECT_EQ(width.message(), "a field row of 88 bytes, where the field is 512 bytes wide");
}

TEST(FileError, EveryKindRendersItsText) {
    using namespace file_error;
    const FieldError too_long{field_error::TooLong{"label", 256, 255}};
    const FieldError trailing{field_error::TrailingByte{3}};
    // (2^64 - 1) * 16, past 64 bits.
    const WideByteCount huge{15, std::numeric_limits<std::uint64_t>::max() - 15};

    // Aggregates are matched to messages by position, so swapping two members of the same type in
    // a kind shows up here as swapped numbers. The huge count has a high part of 15 and a low part
    // of 2^64 - 16, together 2^68 - 16, which is 295147905179352825840; printing only the low 64
    // bits would give a different figure. A version flagged as missing prints "<missing>" and not
    // its empty text, and a byte that is not UTF-8 is shown as \x{e9}, so the message itself stays
    // readable.
    const struct {
        FileError error;
        const char* text;
    } cases[] = {
        {{DatasetTooLarge{"nav_points/lat", huge, 4096}},
         "dataset \"nav_points/lat\" declares 295147905179352825840 bytes of data, past what a 4096-byte "
         "file "
         "can hold"},
        {{DatasetTooLarge{"a", 0, 0}},
         "dataset \"a\" declares 0 bytes of data, past what a 0-byte file can hold"},
        {{DatasetsTooLarge{"nav_points/lat", huge, 4096}},
         "the datasets read up to dataset \"nav_points/lat\" declare 295147905179352825840 bytes of data "
         "together, past what a 4096-byte file can hold"},
        {{EmptyRecord{"event_markers", "variant_path", 4}}, "event_markers/variant_path: record 4 is empty"},
        {{EventMarkerWithoutTime{7}}, "event marker 7 has no timestamp"},
        {{NavPointWithoutTime{0}}, "nav point 0 has neither a receiver nor a host timestamp"},
        {{Hdf5{"unable to open file"}}, "HDF5 error: unable to open file"},
        {{IndexOutOfRange{"tracked_sats", "report_index", 2, 9, "sat_reports", 3}},
         "tracked_sats/report_index: record 2 holds index 9, past the row count of sat_reports (3)"},
        {{Io{"file name contained an unexpected NUL byte"}},
         "I/O error: file name contained an unexpected NUL byte"},
        {{SatReportWithoutTime{5}}, "satellite report 5 has neither a receiver nor a host timestamp"},
        {{RowCountMismatch{"lon", "nav_points", 10, 9}},
         "dataset \"lon\" in group \"nav_points\": expected 10 rows but found 9"},
        {{ReservedTimestamp{"nav_points", "gps_time_us", 1}},
         "nav_points/gps_time_us: record 1 has the microsecond count reserved for an absent timestamp"},
        {{TimestampOutOfRange{"markers", "time_us", 0, std::numeric_limits<std::int64_t>::min()}},
         "markers/time_us: record 0 holds -9223372036854775808 microseconds, past the range a UTC timestamp "
         "covers"},
        {{UnknownConstellationCode{6, "tracked_sats/constellation"}},
         "unknown constellation code 6 in dataset \"tracked_sats/constellation\""},
        {{FieldRead{"event_markers", "annotation", trailing}},
         "event_markers/annotation: the field row has a non-nul byte at offset 3, past its nul terminator"},
        {{UnsupportedVersion{"3", false}}, "unsupported Navolith file version: \"3\""},
        {{UnsupportedVersion{"", true}}, "unsupported Navolith file version: \"<missing>\""},
        {{FieldWrite{"markers", "label", too_long}},
         "markers/label: \"label\" is 256 bytes, past the 255 bytes the field holds"},
        {{TextNotUtf8{"attribute", "channels/speed/unit", "invalid utf-8 sequence of 1 bytes from index 0"}},
         "attribute \"channels/speed/unit\" is not UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {{TextNotUtf8{"name", "channels/caf\xe9", "incomplete utf-8 byte sequence from index 3"}},
         "name \"channels/caf\\x{e9}\" is not UTF-8: incomplete utf-8 byte sequence from index 3"},
    };
    // The whole text is compared, so any change of wording has to be made in the table as well.
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
    // The table above shows each of the 17 kinds at least once, with a second sample for three of
    // them. A new kind breaks this count, which is the reminder to add its message to the table.
    EXPECT_EQ(std::variant_size_v<FileError::Detail>, 17u);
}

TEST(FileError, OnlyTheIoKindIsIo) {
    // The same text in two kinds shows that is_io goes by the kind and not by the message.
    EXPECT_TRUE((FileError{file_error::Io{"x"}}.is_io()));
    EXPECT_FALSE((FileError{file_error::Hdf5{"x"}}.is_io()));
}

TEST(FileError, IoFromErrnoCarriesTheSystemTextAndNumber) {
    const FileError error = io_error_from_errno(ENOENT);
    EXPECT_TRUE(error.is_io());
    // The expected text is put together from the running system's own wording and number, so this
    // check holds where those differ.
    EXPECT_EQ(error.message(), std::string("I/O error: ") + std::strerror(ENOENT) + " (os error " +
                                   std::to_string(ENOENT) + ")");
    // The literal form pins the result for number 2 in English, so this line depends on the
    // platform's error text and on the locale.
    EXPECT_EQ(io_error_from_errno(ENOENT).message(), "I/O error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace navolith
