/*
 * Turns field and file errors into readable text and builds an I/O error from an errno value. Each
 * error struct has a render overload, and the two message() methods visit their variant so that
 * the compiler picks the overload by type. Errors that wrap a FieldError put the group and dataset
 * in front of its message. The to_string overload here adds 128-bit numbers to those the standard
 * library prints, so the render functions can call one name for both.
 */
#include <cstring>
#include <string>

#include "navolith/errors.hpp"
#include "navolith/quote.hpp"
#include "wide_integer.hpp"

namespace navolith {
namespace {

using std::to_string;

// Takes digits from the low end and puts each in front of the last: 305 yields 5, then 0, then 3,
// and reads "305".
std::string to_string(u128 value) {
    // Without this case zero would skip the loop and come out as an empty string.
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return digits;
}

// Shared opening of the errors that point at one record: group "a", dataset "b" and record 7 give
// "a/b: record 7".
std::string record_prefix(const std::string& group, const std::string& dataset, std::uint64_t record) {
    return group + "/" + dataset + ": record " + to_string(record);
}

// strerror_r comes in two flavours (GNU returns the text, XSI fills the buffer);
// overload resolution picks the right reading of its result.
[[maybe_unused]] const char* strerror_text(const char* gnu_result, const char*) {
    return gnu_result;
}
// On failure the buffer is not relied on, so a fixed text stands in for it.
[[maybe_unused]] const char* strerror_text(int xsi_result, const char* buffer) {
    return xsi_result == 0 ? buffer : "Unknown error";
}

std::string render(const field_error::NulByte& e) {
    return quoted(e.text) + " has a nul byte at offset " + to_string(e.offset);
}
std::string render(const field_error::TooLong& e) {
    return quoted(e.text) + " is " + to_string(e.length) + " bytes, past the " + to_string(e.limit) +
           " bytes the field holds";
}
std::string render(const field_error::NoTerminator& e) {
    return "the field row has no nul terminator in its " + to_string(e.width) + " bytes";
}
std::string render(const field_error::NotUtf8& e) {
    return "the field row is not UTF-8: " + e.detail;
}
std::string render(const field_error::TrailingByte& e) {
    return "the field row has a non-nul byte at offset " + to_string(e.offset) + ", past its nul terminator";
}
std::string render(const field_error::Width& e) {
    return "a field row of " + to_string(e.length) + " bytes, where the field is " + to_string(e.width) +
           " bytes wide";
}

std::string render(const file_error::DatasetTooLarge& e) {
    // Byte counts are widened to 128 bits and so printed by the overload above.
    return "dataset " + quoted(e.path) + " declares " + to_string(to_u128(e.declared_bytes)) +
           " bytes of data, past what a " + to_string(e.file_length) + "-byte file can hold";
}
std::string render(const file_error::DatasetsTooLarge& e) {
    return "the datasets read up to dataset " + quoted(e.path) + " declare " +
           to_string(to_u128(e.total_bytes)) + " bytes of data together, past what a " +
           to_string(e.file_length) + "-byte file can hold";
}
std::string render(const file_error::EmptyRecord& e) {
    return record_prefix(e.group, e.dataset, e.record) + " is empty";
}
std::string render(const file_error::EventMarkerWithoutTime& e) {
    return "event marker " + to_string(e.record) + " has no timestamp";
}
std::string render(const file_error::NavPointWithoutTime& e) {
    return "nav point " + to_string(e.record) + " has neither a receiver nor a host timestamp";
}
std::string render(const file_error::Hdf5& e) {
    return "HDF5 error: " + e.description;
}
std::string render(const file_error::IndexOutOfRange& e) {
    return record_prefix(e.group, e.dataset, e.record) + " holds index " + to_string(e.index) +
           ", past the row count of " + e.target_group + " (" + to_string(e.target_rows) + ")";
}
std::string render(const file_error::Io& e) {
    return "I/O error: " + e.description;
}
std::string render(const file_error::SatReportWithoutTime& e) {
    return "satellite report " + to_string(e.record) + " has neither a receiver nor a host timestamp";
}
std::string render(const file_error::RowCountMismatch& e) {
    return "dataset " + quoted(e.dataset) + " in group " + quoted(e.group) + ": expected " +
           to_string(e.expected) + " rows but found " + to_string(e.found);
}
std::string render(const file_error::ReservedTimestamp& e) {
    return record_prefix(e.group, e.dataset, e.record) +
           " has the microsecond count reserved for an absent timestamp";
}
std::string render(const file_error::TimestampOutOfRange& e) {
    return record_prefix(e.group, e.dataset, e.record) + " holds " + to_string(e.micros) +
           " microseconds, past the range a UTC timestamp covers";
}
std::string render(const file_error::UnknownConstellationCode& e) {
    return "unknown constellation code " + to_string(e.code) + " in dataset " + quoted(e.dataset);
}
std::string render(const file_error::FieldRead& e) {
    // The inner message() is FieldError's, so this adds only the place to a text rendered by the
    // field_error overloads.
    return e.group + "/" + e.dataset + ": " + e.field.message();
}
std::string render(const file_error::UnsupportedVersion& e) {
    // The flag keeps a file with no version apart from one whose version is an empty string; when
    // it is set, e.version is not read.
    return "unsupported Navolith file version: " + quoted(e.missing ? "<missing>" : e.version);
}
std::string render(const file_error::FieldWrite& e) {
    return e.group + "/" + e.dataset + ": " + e.field.message();
}
std::string render(const file_error::TextNotUtf8& e) {
    return e.what + " " + quoted(e.path) + " is not UTF-8: " + e.detail;
}

}  // namespace

std::string FieldError::message() const {
    // The lambda is compiled once for each alternative, so a new error struct without a render
    // overload fails to build instead of losing its text at run time.
    return std::visit([](const auto& e) { return render(e); }, detail);
}

std::string FileError::message() const {
    return std::visit([](const auto& e) { return render(e); }, detail);
}

// Takes the error number as an argument, so the caller can save errno before another call changes
// it.
FileError io_error_from_errno(int errnum) {
    char buffer[256] = "";
    // The returned pointer must be used and not the buffer, since the GNU version may return a
    // constant text and leave the buffer untouched. The call's return type, char* or int, selects
    // the strerror_text overload.
    const char* text = strerror_text(strerror_r(errnum, buffer, sizeof buffer), buffer);
    // The text is copied into a std::string here because it may point into the local buffer. On
    // Linux, errno 2 gives "No such file or directory (os error 2)", and message() puts "I/O
    // error: " before it.
    return FileError{file_error::Io{std::string(text) + " (os error " + to_string(errnum) + ")"}};
}

}  // namespace navolith
