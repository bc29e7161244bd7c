// RFC 3339 date-times (section 5.6): parsing to a UTC timestamp, and the whole-second
// form the writer stores.

#include <cstdio>

#include "navolith/log.hpp"
#include "navolith/provenance.hpp"
#include "navolith/quote.hpp"
#include "result.hpp"

namespace navolith {
namespace {

constexpr std::string_view OUT_OF_RANGE = "input is out of range";
constexpr std::string_view IMPOSSIBLE = "no possible date and time matching input";
constexpr std::string_view INVALID = "input contains invalid characters";
constexpr std::string_view TOO_SHORT = "premature end of input";
constexpr std::string_view TOO_LONG = "trailing input";

constexpr std::uint32_t MAX_FRACTION_DIGITS = 9;

// A left-to-right reader over the text that keeps the first failure it meets; once
// failed, every further read is a no-op giving zero.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<std::string_view> failure() const { return failure_; }

    // Exactly `count` digits, their value in [min, max].
    unsigned number(unsigned count, unsigned min, unsigned max) {
        unsigned value = 0;
        for (unsigned i = 0; i < count && !failure_; ++i) {
            if (expect_digit()) value = value * 10 + static_cast<unsigned>(text_[pos_++] - '0');
        }
        if (!failure_ && (value < min || value > max)) failure_ = OUT_OF_RANGE;
        return failure_ ? 0 : value;
    }

    // One character from `choices`: the one found, or 0.
    char one_of(std::string_view choices) {
        if (failure_) return 0;
        if (at_end()) return fail(TOO_SHORT);
        if (choices.find(text_[pos_]) == std::string_view::npos) return fail(INVALID);
        return text_[pos_++];
    }

    // An optional "." and one or more digits; digits past the nanosecond are read and dropped.
    std::uint32_t fraction_nanos() {
        if (failure_ || at_end() || text_[pos_] != '.') return 0;
        ++pos_;
        if (!expect_digit()) return 0;
        std::uint32_t nanos = 0;
        std::uint32_t digits = 0;
        for (; next_is_digit(); ++pos_) {
            if (digits++ < MAX_FRACTION_DIGITS)
                nanos = nanos * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
        }
        for (; digits < MAX_FRACTION_DIGITS; ++digits) nanos *= 10;
        return nanos;
    }

    void expect_end() {
        if (!failure_ && !at_end()) failure_ = TOO_LONG;
    }

  private:
    bool at_end() const { return pos_ == text_.size(); }
    bool next_is_digit() const { return !at_end() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
    bool expect_digit() {
        if (at_end()) return fail(TOO_SHORT);
        if (!next_is_digit()) return fail(INVALID);
        return true;
    }
    char fail(std::string_view why) {
        failure_ = why;
        return 0;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<std::string_view> failure_;
};

struct Fields {
    CivilTime local;              // the date and time as written; second may be 60
    std::int64_t offset_seconds;  // east of UTC
};

void read_date(Reader& in, CivilTime& c) {
    c.year = in.number(4, 0, 9999);
    in.one_of("-");
    c.month = in.number(2, 1, 12);
    in.one_of("-");
    c.day = in.number(2, 1, 31);
}

// Second 60 is a leap second, which the grammar allows at the end of any minute.
void read_time(Reader& in, CivilTime& c) {
    c.hour = in.number(2, 0, 23);
    in.one_of(":");
    c.minute = in.number(2, 0, 59);
    in.one_of(":");
    c.second = in.number(2, 0, 60);
    c.nanos = in.fraction_nanos();
}

std::int64_t read_offset_seconds(Reader& in) {
    const char sign = in.one_of("Zz+-");
    if (sign != '+' && sign != '-') return 0;
    const std::int64_t hours = in.number(2, 0, 23);
    in.one_of(":");
    const std::int64_t minutes = in.number(2, 0, 59);
    return (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

[[nodiscard]] std::expected<Fields, std::string_view> read_fields(std::string_view text) {
    Reader in(text);
    Fields fields{};
    read_date(in, fields.local);
    in.one_of("Tt");
    read_time(in, fields.local);
    fields.offset_seconds = read_offset_seconds(in);
    in.expect_end();
    if (const auto failure = in.failure()) return std::unexpected(*failure);
    return fields;
}

std::string four_digit_or_signed_year(std::int64_t year) {
    char out[24];
    std::snprintf(out, sizeof out, year >= 0 && year <= 9999 ? "%04lld" : "%+05lld",
                  static_cast<long long>(year));
    return out;
}

}  // namespace

std::expected<Timestamp, std::string_view> parse_rfc3339(std::string_view text) {
    const auto fields = read_fields(text);
    NAVOLITH_TRY(fields);
    CivilTime local = fields->local;
    // A leap second counts as the first second of the next minute, as on POSIX clocks.
    const std::int64_t leap = local.second == 60 ? 1 : 0;
    local.second -= static_cast<unsigned>(leap);
    const auto at_local = from_civil(local);
    if (!at_local) return std::unexpected(IMPOSSIBLE);
    // Years 0 to 9999 shifted by less than two days stay far inside the timestamp range.
    const auto utc =
        Timestamp::from_parts(at_local->seconds() + leap - fields->offset_seconds, at_local->nanos());
    if (!utc) return std::unexpected(OUT_OF_RANGE);
    return *utc;
}

std::optional<Timestamp> parse_commit_time(std::string_view subject, std::string_view text) {
    const auto parsed = parse_rfc3339(text);
    if (parsed) return *parsed;
    NAVOLITH_LOG(LOG_PROVENANCE, LogLevel::Warning,
                 std::string(subject) + " is " + quoted(text) +
                     ", which is not RFC 3339: " + std::string(parsed.error()));
    return std::nullopt;
}

std::string format_commit_time(Timestamp t) {
    const CivilTime c = to_civil(t);
    char rest[40];
    std::snprintf(rest, sizeof rest, "-%02u-%02uT%02u:%02u:%02uZ", c.month, c.day, c.hour, c.minute,
                  c.second);
    return four_digit_or_signed_year(c.year) + rest;
}

}  // namespace navolith
