#pragma once
// Every error type of the core, one per area. Each renders its exact text with
// message(); the binding turns them into Python exceptions in one place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace navolith {

// ---- Text fields and files -------------------------------------------------------

// The error of one fixed-width text field row.
struct FieldError {
    enum class Kind {
        NulByte,       // "{quoted} has a nul byte at offset {offset}"
        TooLong,       // "{quoted} is {length} bytes, past the {limit} bytes the field holds"
        NoTerminator,  // "the field row has no nul terminator in its {width} bytes"
        NotUtf8,       // "the field row is not UTF-8: {detail}"
        TrailingByte,  // "the field row has a non-nul byte at offset {offset}, past its nul terminator"
        Width,         // "a field row of {length} bytes, where the field is {width} bytes wide"
    };
    Kind kind;
    std::string text;          // NulByte, TooLong: the offending text
    std::string detail;        // NotUtf8: the decoder's description
    std::uint64_t offset = 0;  // NulByte, TrailingByte
    std::uint64_t length = 0;  // TooLong: text length; Width: row length
    std::uint64_t width = 0;   // TooLong: limit (W - 1); NoTerminator, Width: W

    std::string message() const;
};

namespace file_error {
struct DatasetTooLarge {
    std::string path;
    unsigned __int128 declared_bytes;
    std::uint64_t file_length;
};
// The datasets read so far declare more together than the file can hold; `path` names
// the one whose bytes crossed the limit.
struct DatasetsTooLarge {
    std::string path;
    unsigned __int128 total_bytes;
    std::uint64_t file_length;
};
struct EmptyRecord {
    std::string group, dataset;
    std::uint64_t record;
};
struct EventMarkerWithoutTime {
    std::uint64_t record;
};
struct NavPointWithoutTime {
    std::uint64_t record;
};
struct Hdf5 {
    std::string description;
};
struct IndexOutOfRange {
    std::string group, dataset;
    std::uint64_t record, index;
    std::string target_group;
    std::uint64_t target_rows;
};
struct Io {
    std::string description;
};
struct SatReportWithoutTime {
    std::uint64_t record;
};
struct RowCountMismatch {
    std::string dataset, group;
    std::uint64_t expected, found;
};
struct ReservedTimestamp {
    std::string group, dataset;
    std::uint64_t record;
};
struct TimestampOutOfRange {
    std::string group, dataset;
    std::uint64_t record;
    std::int64_t micros;
};
struct UnknownConstellationCode {
    std::uint64_t code;
    std::string dataset;
};
struct UnknownConstellationName {
    std::string name;
};
struct UnknownMarkerIconName {
    std::string name;
};
struct FieldRead {
    std::string group, dataset;
    FieldError field;
};
struct UnsupportedVersion {
    std::string version;
    bool missing = false;
};
struct FieldWrite {
    std::string group, dataset;
    FieldError field;
};
}  // namespace file_error

// The single error type of file storage (and of the name lookups and text fields).
struct FileError {
    using Detail =
        std::variant<file_error::DatasetTooLarge, file_error::DatasetsTooLarge, file_error::EmptyRecord,
                     file_error::EventMarkerWithoutTime, file_error::NavPointWithoutTime, file_error::Hdf5,
                     file_error::IndexOutOfRange, file_error::Io, file_error::SatReportWithoutTime,
                     file_error::RowCountMismatch, file_error::ReservedTimestamp,
                     file_error::TimestampOutOfRange, file_error::UnknownConstellationCode,
                     file_error::UnknownConstellationName, file_error::UnknownMarkerIconName,
                     file_error::FieldRead, file_error::UnsupportedVersion, file_error::FieldWrite>;
    Detail detail;

    // True for the input/output kind, which Python sees as OSError.
    bool is_io() const { return std::holds_alternative<file_error::Io>(detail); }
    std::string message() const;
};

// "I/O error: {strerror} (os error {errno})".
FileError io_error_from_errno(int errnum);

// ---- Records ---------------------------------------------------------------------

namespace record_error {
struct MissingTime {};  // "provide gps_time or sys_time"
struct NulByte {
    std::string field;
    std::uint64_t offset;
};  // "the {} value has a nul byte at offset {}"
struct Label {
    FileError error;
};  // FieldWrite for markers/label
}  // namespace record_error

struct RecordError {
    std::variant<record_error::MissingTime, record_error::NulByte, record_error::Label> detail;
    std::string message() const;
};

// ---- Event markers and styles -------------------------------------------------------

struct VariantPathError {
    enum class Kind { Empty, LeadingSlash, TrailingSlash, DoubleSlash, TooLong, BadCharacter };
    Kind kind;
    std::string path;
    std::uint64_t length = 0;  // TooLong
    std::string message() const;
};

namespace event_marker_error {
struct Annotation {
    FieldError field;
};  // "invalid event marker annotation: {}"
struct IconName {
    FieldError field;
};  // "invalid event marker icon name: {}"
struct Color {
    std::string color;
};  // "invalid event marker color {}: expected the #RRGGBB form"
}  // namespace event_marker_error

// The error of event markers and of their styles.
struct EventMarkerError {
    std::variant<VariantPathError, event_marker_error::Annotation, event_marker_error::IconName,
                 event_marker_error::Color>
        detail;
    std::string message() const;
};

// ---- Units and channels ----------------------------------------------------------

struct UnitError {
    enum class Kind { Unrecognized, CustomEmpty, CustomControl, CustomRecognized };
    Kind kind;
    std::string label;  // Unrecognized: as passed; CustomRecognized: trimmed
    std::string message() const;
};

struct ChannelError {
    enum class Kind {
        BadName,
        DescriptionNul,
        LegacyUnit,
        EmptyComponents,
        BadComponent,
        DuplicateComponent,
        ValueCount,
        BadPeriod,
        PeriodWithoutAngularUnit
    };
    Kind kind;
    std::string name;
    std::string text;            // LegacyUnit: the label; BadComponent, DuplicateComponent: the label
    std::uint64_t offset = 0;    // DescriptionNul
    std::uint64_t expected = 0;  // ValueCount
    std::uint64_t actual = 0;    // ValueCount
    std::string message() const;
};

// ---- Builder -----------------------------------------------------------------------

namespace build_error {
struct NoNavFix {
    std::uint64_t reports, annotations, event_markers;
};
struct AnnotationsOutside {
    std::uint64_t count;
};
struct EventMarkersOutside {
    std::uint64_t count;
};
struct DuplicateChannel {
    std::string name;
};
struct GhostTimeOutOfRange {
    std::int64_t micros;
};
}  // namespace build_error

struct BuildError {
    std::variant<build_error::NoNavFix, build_error::AnnotationsOutside, build_error::EventMarkersOutside,
                 build_error::DuplicateChannel, build_error::GhostTimeOutOfRange>
        detail;
    std::string message() const;
};

}  // namespace navolith
