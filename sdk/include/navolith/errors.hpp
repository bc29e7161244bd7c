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

namespace field_error {
// "{quoted text} has a nul byte at offset {offset}"
struct NulByte {
    std::string text;
    std::uint64_t offset;
};
// "{quoted text} is {length} bytes, past the {limit} bytes the field holds"; the limit is
// the field's width less its terminator.
struct TooLong {
    std::string text;
    std::uint64_t length, limit;
};
// "the field row has no nul terminator in its {width} bytes"
struct NoTerminator {
    std::uint64_t width;
};
// "the field row is not UTF-8: {detail}", the decoder's description
struct NotUtf8 {
    std::string detail;
};
// "the field row has a non-nul byte at offset {offset}, past its nul terminator"
struct TrailingByte {
    std::uint64_t offset;
};
// "a field row of {length} bytes, where the field is {width} bytes wide"
struct Width {
    std::uint64_t length, width;
};
}  // namespace field_error

// The error of one fixed-width text field row.
struct FieldError {
    std::variant<field_error::NulByte, field_error::TooLong, field_error::NoTerminator, field_error::NotUtf8,
                 field_error::TrailingByte, field_error::Width>
        detail;
    std::string message() const;
};

// A count of bytes that may pass 64 bits (a dataset's dimensions multiplied together),
// as its high and low 64 bits.
struct WideByteCount {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    constexpr WideByteCount() = default;
    constexpr WideByteCount(std::uint64_t high_bits, std::uint64_t low_bits)
        : high(high_bits), low(low_bits) {}
    // A count that fits 64 bits.
    constexpr WideByteCount(std::uint64_t count) : low(count) {}  // NOLINT(google-explicit-constructor)
    friend constexpr bool operator==(const WideByteCount&, const WideByteCount&) = default;
};

namespace file_error {
struct DatasetTooLarge {
    std::string path;
    WideByteCount declared_bytes;
    std::uint64_t file_length;
};
// The datasets read so far declare more together than the file can hold; `path` names
// the one whose bytes crossed the limit.
struct DatasetsTooLarge {
    std::string path;
    WideByteCount total_bytes;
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
// "{what} {quoted path} is not UTF-8: {detail}": the text of an attribute ("attribute",
// its path from the root) or of a member's name ("name", the member's path), with the
// decoder's description of its first invalid sequence.
struct TextNotUtf8 {
    std::string what, path, detail;
};
}  // namespace file_error

// The single error type of file storage (and of the text fields it writes and reads).
struct FileError {
    using Detail =
        std::variant<file_error::DatasetTooLarge, file_error::DatasetsTooLarge, file_error::EmptyRecord,
                     file_error::EventMarkerWithoutTime, file_error::NavPointWithoutTime, file_error::Hdf5,
                     file_error::IndexOutOfRange, file_error::Io, file_error::SatReportWithoutTime,
                     file_error::RowCountMismatch, file_error::ReservedTimestamp,
                     file_error::TimestampOutOfRange, file_error::UnknownConstellationCode,
                     file_error::FieldRead, file_error::UnsupportedVersion, file_error::FieldWrite,
                     file_error::TextNotUtf8>;
    Detail detail;

    // True for the input/output kind, which Python sees as OSError.
    bool is_io() const { return std::holds_alternative<file_error::Io>(detail); }
    std::string message() const;
};

// "I/O error: {strerror} (os error {errno})".
FileError io_error_from_errno(int errnum);

// ---- Name lookups ----------------------------------------------------------------

namespace name_error {
// "unknown constellation name {quoted name}"
struct UnknownConstellation {
    std::string name;
};
// "unknown marker icon name {quoted name}"
struct UnknownMarkerIcon {
    std::string name;
};
}  // namespace name_error

// The error of looking an enumeration member up by its name.
struct UnknownNameError {
    std::variant<name_error::UnknownConstellation, name_error::UnknownMarkerIcon> detail;
    std::string message() const;
};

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

namespace channel_error {
// "invalid channel name {quoted name}: must be a lowercase identifier (...)"
struct BadName {};
// "the description has a nul byte at offset {offset}"
struct DescriptionNul {
    std::uint64_t offset;
};
// "legacy unit metadata {quoted label} is not valid writer input"
struct LegacyUnit {
    std::string label;
};
// "a vector channel needs at least one component"
struct EmptyComponents {};
// "invalid component label {quoted label}: must be a lowercase identifier"
struct BadComponent {
    std::string label;
};
// "duplicate component label {quoted label}"
struct DuplicateComponent {
    std::string label;
};
// "expected {expected} values but got {actual}"
struct ValueCount {
    std::uint64_t expected, actual;
};
// "wrap period must be finite and positive"
struct BadPeriod {};
// "wrap period requires a recognized angular unit"
struct PeriodWithoutAngularUnit {};
}  // namespace channel_error

// The error of one channel; every text but BadName's starts "channel {quoted name}: ".
struct ChannelError {
    std::string name;
    std::variant<channel_error::BadName, channel_error::DescriptionNul, channel_error::LegacyUnit,
                 channel_error::EmptyComponents, channel_error::BadComponent,
                 channel_error::DuplicateComponent, channel_error::ValueCount, channel_error::BadPeriod,
                 channel_error::PeriodWithoutAngularUnit>
        detail;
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

// ---- GPX documents -----------------------------------------------------------------

namespace gpx_error {
// "<{element}> {key} {shown} is not a number"
struct NotANumber {
    std::string element, key, shown;
};
// "<{element}> {key} {shown} is outside {range}", the range as "[-90, 90]"
struct Outside {
    std::string element, key, shown, range;
};
// "<{element}> {key} {shown} is not a date and time"
struct NotATime {
    std::string element, key, shown;
};
// "<{element}> without {attribute}"
struct MissingAttribute {
    std::string element, attribute;
};
// "the root element is <{name}>, not <gpx>"
struct WrongRoot {
    std::string name;
};
// "document type declarations are not accepted in GPX"
struct DocumentType {};
// libexpat's own description of the fault, such as "mismatched tag"
struct Xml {
    std::string detail;
};
// "the GPX reader has stopped": fed after an error or after close()
struct Stopped {};
// a hook failed; the caller holds its reason ("a hook of the GPX reader failed")
struct Hook {};
}  // namespace gpx_error

// A problem of a GPX document and the line it is on (0 where no line applies).
struct GpxError {
    std::variant<gpx_error::NotANumber, gpx_error::Outside, gpx_error::NotATime, gpx_error::MissingAttribute,
                 gpx_error::WrongRoot, gpx_error::DocumentType, gpx_error::Xml, gpx_error::Stopped,
                 gpx_error::Hook>
        detail;
    std::uint64_t line = 0;
    std::string message() const;
};

// ---- FIT files -----------------------------------------------------------------------

// A problem of a FIT file, at the offset of the byte where the part it concerns begins:
// "byte {offset}: {problem}".
struct FitError {
    enum class Kind {
        Empty,         // "the file is empty"
        HeaderSize,    // "a header of {value} bytes, where FIT headers have 12 or 14"
        Signature,     // "no \".FIT\" signature in the header"
        HeaderCrc,     // "the header's CRC is {expected:#06x}, its bytes give {value:#06x}"
        FileCrc,       // "the file's CRC is {expected:#06x}, its bytes give {value:#06x}"
        Truncated,     // "the file ends inside {what}"
        PastData,      // "a record runs past the end of the data ({value} bytes left)"
        Undefined,     // "a data record of local message {value}, which no definition precedes"
        NoTimestamp,   // "a compressed timestamp before any full timestamp"
        Architecture,  // "architecture {value} in a definition, where 0 and 1 are known"
        Stopped,       // "the FIT reader has stopped"
    };
    Kind kind;
    std::uint64_t offset = 0;
    std::uint64_t value = 0;
    std::uint64_t expected = 0;
    std::string what;  // for Truncated: "the header", "a record", "the CRC"
    std::string message() const;
};

// ---- CSV tables ------------------------------------------------------------------------

// A problem of a CSV table and the line it is on (0 where no line applies): "{problem}".
struct CsvError {
    enum class Kind {
        Empty,          // "empty file: no header row"
        NotUtf8,        // "not UTF-8 text ({subject} at byte {byte})"
        NoColumn,       // "no {subject} column (one of {shown})"
        NoGroupColumn,  // "no group column {shown}"
        NoValue,        // "no {subject}"
        NotANumber,     // "{subject} {shown} is not a number"
        Outside,        // "{subject} {shown} is outside {range}"
        NoOffset,       // "{subject} {shown} has no offset from UTC: add one, or assume UTC (--assume-utc)"
        NotATime,       // "{subject} {shown} is not a date and time"
        NoTime,         // "no time: a point needs a GPS or a system time"
        FieldLimit,     // "field larger than field limit (131072)"
        Stopped,        // "the CSV reader has stopped"
        Hook,           // a hook failed; the caller holds its reason
    };
    Kind kind;
    std::uint64_t line = 0;
    std::string subject;  // a column's header, or what is missing
    std::string shown;    // the refused text or value as shown
    std::string range;    // for Outside: "[-90, 90]"
    std::uint64_t byte = 0;
    std::string message() const;
};

}  // namespace navolith
