// The FIT reader: a state machine over the bytes fed so far. Each step takes one whole
// unit (the file header, a record, the file CRC) once all its bytes are there, checks it
// and consumes it; bytes of an unfinished unit wait for the next block. The records are
// decoded as they are consumed into columns; segments are found at the end, when the
// laps (written after their records) are known.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "navolith/fit.hpp"
#include "result.hpp"

namespace navolith {
namespace {

constexpr std::int64_t FIT_EPOCH_S = 631'065'600;  // 1989-12-31T00:00:00Z in Unix seconds
constexpr double SEMICIRCLE_DEG = 180.0 / 2147483648.0;

// Global message numbers.
constexpr std::uint16_t FILE_ID = 0, SPORT = 12, SESSION = 18, LAP = 19, RECORD = 20, EVENT = 21,
                        DEVICE_INFO = 23, FIELD_DESCRIPTION = 206;
constexpr std::uint8_t TIMESTAMP = 253;

// The CRC of the FIT protocol, four bits at a time.
constexpr std::array<std::uint16_t, 16> CRC_TABLE = {0x0000, 0xCC01, 0xD801, 0x1400, 0xF001, 0x3C00,
                                                     0x2800, 0xE401, 0xA001, 0x6C00, 0x7800, 0xB401,
                                                     0x5000, 0x9C01, 0x8801, 0x4400};

std::uint16_t crc_step(std::uint16_t crc, std::uint8_t byte) {
    std::uint16_t tmp = CRC_TABLE[crc & 0xF];
    crc = static_cast<std::uint16_t>((crc >> 4) & 0x0FFF);
    crc = static_cast<std::uint16_t>(crc ^ tmp ^ CRC_TABLE[byte & 0xF]);
    tmp = CRC_TABLE[crc & 0xF];
    crc = static_cast<std::uint16_t>((crc >> 4) & 0x0FFF);
    return static_cast<std::uint16_t>(crc ^ tmp ^ CRC_TABLE[(byte >> 4) & 0xF]);
}

std::uint16_t crc_of(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0) {
    for (auto b : bytes) crc = crc_step(crc, b);
    return crc;
}

// A base type: its size, whether it is signed, a float, and its invalid value's bits.
struct BaseType {
    std::uint8_t size;
    bool is_signed;
    bool is_float;
    std::uint64_t invalid;
};

std::optional<BaseType> base_type(std::uint8_t code) {
    switch (code & 0x1F) {
        case 0x00:
            return BaseType{1, false, false, 0xFF};  // enum
        case 0x01:
            return BaseType{1, true, false, 0x7F};  // sint8
        case 0x02:
            return BaseType{1, false, false, 0xFF};  // uint8
        case 0x03:
            return BaseType{2, true, false, 0x7FFF};  // sint16
        case 0x04:
            return BaseType{2, false, false, 0xFFFF};  // uint16
        case 0x05:
            return BaseType{4, true, false, 0x7FFFFFFF};  // sint32
        case 0x06:
            return BaseType{4, false, false, 0xFFFFFFFF};  // uint32
        case 0x08:
            return BaseType{4, false, true, 0xFFFFFFFF};  // float32
        case 0x09:
            return BaseType{8, false, true, ~std::uint64_t{0}};  // float64
        case 0x0A:
            return BaseType{1, false, false, 0};  // uint8z
        case 0x0B:
            return BaseType{2, false, false, 0};  // uint16z
        case 0x0C:
            return BaseType{4, false, false, 0};  // uint32z
        case 0x0E:
            return BaseType{8, true, false, 0x7FFFFFFFFFFFFFFF};  // sint64
        case 0x0F:
            return BaseType{8, false, false, ~std::uint64_t{0}};  // uint64
        case 0x10:
            return BaseType{8, false, false, 0};  // uint64z
        default:
            return std::nullopt;  // string, byte, unknown
    }
}

struct FieldDef {
    std::uint8_t number;
    std::uint8_t size;
    std::uint8_t base;
};

// A record field the import knows: the channel it goes to and how its raw value scales.
struct RecordField {
    std::uint8_t number;
    std::string_view channel;  // empty: a part of the fix
    std::string_view unit;
    bool custom_unit;
    double scale;
    double offset;
};
constexpr RecordField RECORD_FIELDS[] = {
    {0, "", "", false, 1, 0},
    {1, "", "", false, 1, 0},  // position_lat, position_long
    {6, "", "", false, 1000, 0},
    {73, "", "", false, 1000, 0},  // speed, enhanced_speed
    {2, "elevation", "m", false, 5, 500},
    {78, "elevation", "m", false, 5, 500},
    {3, "heart_rate", "bpm", true, 1, 0},
    {4, "cadence", "rpm", true, 1, 0},
    {5, "distance", "m", false, 100, 0},
    {7, "power", "W", true, 1, 0},
    {9, "grade", "%", false, 100, 0},
    {13, "air_temperature", "\u00b0C", true, 1, 0},
    {32, "vertical_speed", "m/s", false, 1000, 0},
};

const RecordField* record_field(std::uint8_t number) {
    for (const auto& f : RECORD_FIELDS) {
        if (f.number == number) return &f;
    }
    return nullptr;
}

constexpr std::string_view SPORTS[] = {"generic",
                                       "running",
                                       "cycling",
                                       "transition",
                                       "fitness_equipment",
                                       "swimming",
                                       "basketball",
                                       "soccer",
                                       "tennis",
                                       "american_football",
                                       "training",
                                       "walking",
                                       "cross_country_skiing",
                                       "alpine_skiing",
                                       "snowboarding",
                                       "rowing",
                                       "mountaineering",
                                       "hiking",
                                       "multisport",
                                       "paddling",
                                       "flying",
                                       "e_biking",
                                       "motorcycling",
                                       "boating",
                                       "driving",
                                       "golf",
                                       "hang_gliding",
                                       "horseback_riding",
                                       "hunting",
                                       "fishing",
                                       "inline_skating",
                                       "rock_climbing",
                                       "sailing",
                                       "ice_skating",
                                       "sky_diving",
                                       "snowshoeing",
                                       "snowmobiling",
                                       "stand_up_paddleboarding",
                                       "surfing",
                                       "wakeboarding",
                                       "water_skiing",
                                       "kayaking",
                                       "rafting",
                                       "windsurfing",
                                       "kitesurfing"};

struct Manufacturer {
    std::uint16_t code;
    std::string_view name;
};
constexpr Manufacturer MANUFACTURERS[] = {
    {1, "garmin"}, {15, "dynastream"},   {23, "suunto"}, {32, "wahoo_fitness"}, {69, "stages_cycling"},
    {89, "tacx"},  {255, "development"}, {260, "zwift"}, {265, "strava"},       {294, "coros"}};

}  // namespace

// A developer field of a definition: its number, its size and its developer's index.
struct DeveloperFieldDef {
    std::uint8_t number;
    std::uint8_t size;
    std::uint8_t developer;
};

// What a field description says of a developer's field.
struct DeveloperField {
    std::uint8_t developer;
    std::uint8_t number;
    std::uint8_t base;
    std::string name;
    std::string units;
    double scale = 1;
    double offset = 0;
};

struct Definition {
    bool defined = false;
    bool big_endian = false;
    std::uint16_t global = 0;
    std::vector<FieldDef> fields;
    std::vector<DeveloperFieldDef> developer_fields;
    std::size_t developer_bytes = 0;
    std::size_t size = 0;  // of a data record's content
};

// Where the values of a record field go: a channel, in one of two forms. A channel first
// holds one value per fix (NaN where a fix has none), so it needs no times of its own; a
// value in a record without a position gives it its own sample times from then on.
struct ChannelOf {
    std::uint32_t key;  // a record field's number, or DEVELOPER_KEY and a developer field's
    std::size_t channel;
};
constexpr std::uint32_t DEVELOPER_KEY = 1u << 16;

struct FitReader::State {
    enum class Stage { Header, Records, Crc };
    Stage stage = Stage::Header;
    // The bytes read from: the block being fed, or `pending`, which holds a unit that
    // began in an earlier block (and only the bytes that unit needs).
    std::span<const std::uint8_t> source;
    std::vector<std::uint8_t> pending;
    std::size_t wanted = 0;  // the bytes from `at` the unit being read needs at least
    std::size_t at = 0;
    std::uint64_t offset = 0;     // the file offset of source[at]
    std::uint64_t data_left = 0;  // record bytes left in this FIT file
    std::uint16_t crc = 0;        // over this FIT file's bytes so far
    std::uint64_t files = 0;      // whole FIT files read
    std::array<Definition, 16> definitions;
    std::optional<std::uint32_t> last_timestamp;
    FitImport result;
    std::vector<ChannelOf> channel_of;
    std::vector<DeveloperField> developer_fields;               // described so far
    std::vector<std::pair<std::uint8_t, std::string>> devices;  // other than the creator, by index
    std::vector<bool> timed;                                    // per channel: samples at times of their own
    std::vector<std::pair<std::size_t, double>> record_values;  // of the record being read
    std::size_t reserved_rows = 0;                              // the fixes the data can hold at most
    std::vector<std::int64_t> lap_starts, timer_starts;         // microseconds
    std::optional<FitError> error;
    bool closed = false;

    std::size_t available() const { return source.size() - at; }
    std::span<const std::uint8_t> bytes(std::size_t count) const { return source.subspan(at, count); }
    // Whether fewer than `count` bytes are there (noting that the unit needs them).
    bool lacks(std::size_t count) {
        wanted = count;
        return available() < count;
    }
    void consume(std::size_t count) {
        crc = crc_of(bytes(count), crc);
        at += count;
        offset += count;
    }
};

namespace {

using State = FitReader::State;

std::uint64_t read_unsigned(const std::uint8_t* p, std::size_t size, bool big_endian) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t k = big_endian ? i : size - 1 - i;
        value = (value << 8) | p[k];
    }
    return value;
}

// The value of a scalar field; none when it is the invalid value, an array, or not a number.
std::optional<double> scalar(const std::uint8_t* p, const FieldDef& field, bool big_endian) {
    auto type = base_type(field.base);
    if (!type || field.size != type->size) return std::nullopt;
    const std::uint64_t bits = read_unsigned(p, type->size, big_endian);
    if (bits == type->invalid) return std::nullopt;
    if (type->is_float) {
        const double value = type->size == 4
                                 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(bits)))
                                 : std::bit_cast<double>(bits);
        if (std::isnan(value)) return std::nullopt;  // NaN is how the columns mark an absent value
        return value;
    }
    if (type->is_signed) {
        const unsigned shift = 64u - 8u * type->size;
        return static_cast<double>(static_cast<std::int64_t>(bits << shift) >> shift);
    }
    return static_cast<double>(bits);
}

std::string text_field(const std::uint8_t* p, std::size_t size) {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(p, 0, size));
    return std::string(reinterpret_cast<const char*>(p), end ? static_cast<std::size_t>(end - p) : size);
}

std::int64_t micros_of_fit(std::uint32_t timestamp) {
    return (static_cast<std::int64_t>(timestamp) + FIT_EPOCH_S) * 1'000'000;
}

FitError error_at(FitError::Kind kind, std::uint64_t offset, std::uint64_t value = 0,
                  std::uint64_t expected = 0) {
    return FitError{kind, offset, value, expected, {}};
}

// ---- Messages ------------------------------------------------------------------------

// The channel of a record field (`key`), made the first time with `name` and `unit`;
// fields of the same name share it (enhanced_altitude joins altitude).
std::size_t channel_for(State& s, std::uint32_t key, const std::string& name, const std::string& unit,
                        bool custom_unit) {
    for (const auto& [k, channel] : s.channel_of) {
        if (k == key) return channel;
    }
    auto& channels = s.result.columns.channels;
    std::size_t index = channels.size();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (channels[i].name == name) index = i;
    }
    if (index == channels.size()) {
        channels.push_back({name, unit, custom_unit, {}, {}});
        channels.back().values.reserve(s.reserved_rows);  // room never written to costs nothing
        s.timed.push_back(false);
    }
    s.channel_of.push_back({key, index});
    return index;
}

std::size_t record_channel(State& s, std::uint8_t number) {
    const RecordField* known = record_field(number);
    if (!known) return channel_for(s, number, "record_field_" + std::to_string(number), "", false);
    return channel_for(s, number, std::string(known->channel), std::string(known->unit), known->custom_unit);
}

// A channel of one value per fix takes times of its own: the fixes' where it has a value.
void give_own_times(State& s, std::size_t index) {
    FixChannel& c = s.result.columns.channels[index];
    const auto& fix_times = s.result.columns.fixes.gps_time_us;
    std::size_t kept = 0;
    for (std::size_t row = 0; row < c.values.size(); ++row) {
        if (std::isnan(c.values[row])) continue;
        c.times.push_back(fix_times[row]);
        c.values[kept++] = c.values[row];
    }
    c.values.resize(kept);
    c.times.reserve(c.values.capacity());
    s.timed[index] = true;
}

// A value of the record being read; enhanced_altitude (78) wins over altitude (2).
void note_value(State& s, std::uint8_t number, double value) {
    const RecordField* known = record_field(number);
    const double scaled = known ? value / known->scale - known->offset : value;
    const std::size_t channel = record_channel(s, number);
    auto same = std::ranges::find_if(s.record_values, [&](const auto& v) { return v.first == channel; });
    if (same == s.record_values.end()) {
        s.record_values.emplace_back(channel, scaled);
    } else if (number == 78) {
        same->second = scaled;
    }
}

// The record's values into their channels; `row` is its fix, when it has one.
void store_values(State& s, std::optional<std::size_t> row, std::int64_t time) {
    for (auto [index, value] : s.record_values) {
        if (!s.timed[index] && !row) give_own_times(s, index);
        FixChannel& c = s.result.columns.channels[index];
        if (s.timed[index]) {
            c.times.push_back(time);
        } else {
            c.values.resize(*row, NO_VALUE);
        }
        c.values.push_back(value);
    }
}

const DeveloperField* described(const State& s, const DeveloperFieldDef& field) {
    for (const auto& known : s.developer_fields) {
        if (known.developer == field.developer && known.number == field.number) return &known;
    }
    return nullptr;
}

// A developer field's channel: named by the field, unless a record field or another
// developer's field has that name.
std::size_t developer_channel(State& s, const DeveloperField& field) {
    const std::uint32_t key = DEVELOPER_KEY | (std::uint32_t{field.developer} << 8) | field.number;
    for (const auto& [k, channel] : s.channel_of) {
        if (k == key) return channel;
    }
    auto taken = [&](const std::string& name) {
        if (std::ranges::any_of(RECORD_FIELDS, [&](const auto& f) { return f.channel == name; })) return true;
        return std::ranges::any_of(s.result.columns.channels, [&](const auto& c) { return c.name == name; });
    };
    std::string name = field.name.empty() ? "developer_field" : field.name;
    if (taken(name)) name += "_developer";
    if (taken(name)) name += "_" + std::to_string(field.developer) + "_" + std::to_string(field.number);
    return channel_for(s, key, name, field.units, true);
}

// The developer fields of a data record (from `p`): a record's numbers go to channels,
// everything else is counted as left out by the field's name.
void developer_values(State& s, const Definition& d, const std::uint8_t* p, bool in_record) {
    for (const auto& field : d.developer_fields) {
        const std::uint8_t* at = p;
        p += field.size;
        const DeveloperField* known = described(s, field);
        if (!known) {
            count_skipped(s.result.columns.skipped, "developer field value(s)");
            continue;
        }
        const auto type = base_type(known->base);
        if (!in_record || !type || type->size != field.size) {
            const char* what = in_record ? " that are not a single number" : " outside records";
            count_skipped(s.result.columns.skipped, "developer field value(s) of " + known->name + what);
            continue;
        }
        const auto value = scalar(at, FieldDef{field.number, field.size, known->base}, d.big_endian);
        if (value)
            s.record_values.emplace_back(developer_channel(s, *known), *value / known->scale - known->offset);
    }
}

void add_record(State& s, const Definition& d, const std::uint8_t* p, std::int64_t time) {
    std::optional<double> lat, lon, speed, enhanced_speed;
    s.record_values.clear();
    for (const auto& field : d.fields) {
        const std::uint8_t number = field.number;
        const auto type = base_type(field.base);
        const bool single = type && type->size == field.size;
        const auto read = number == TIMESTAMP || !single ? std::nullopt : scalar(p, field, d.big_endian);
        p += field.size;
        if (!single) {
            count_skipped(s.result.columns.skipped, "record field values that are not a single number");
            continue;
        }
        if (!read) continue;
        const double value = *read;
        if (number == 0) {
            lat = value * SEMICIRCLE_DEG;
        } else if (number == 1) {
            lon = value * SEMICIRCLE_DEG;
        } else if (number == 6) {
            speed = value / 1000.0;
        } else if (number == 73) {
            enhanced_speed = value / 1000.0;
        } else {
            note_value(s, number, value);
        }
    }
    developer_values(s, d, p, true);
    const bool placed = lat && lon && std::abs(*lat) <= 90.0 && std::abs(*lon) <= 180.0;
    if (!placed && (lat || lon))
        count_skipped(s.result.columns.skipped, "record(s) with a position out of range");
    if (!placed) return store_values(s, std::nullopt, time);
    // Columns no fix has a value for stay empty: sys_time_us, heading and eph_m always,
    // speed_mps until the first speed.
    FixColumns& f = s.result.columns.fixes;
    const std::size_t row = f.size();
    f.lat.push_back(*lat);
    f.lon.push_back(*lon);
    f.gps_time_us.push_back(time);
    if (enhanced_speed || speed) {
        if (f.speed_mps.empty()) f.speed_mps.reserve(f.lat.capacity());
        f.speed_mps.resize(row, NO_VALUE);
        f.speed_mps.push_back(enhanced_speed ? *enhanced_speed : *speed);
    }
    store_values(s, row, time);
}

// The value of field `number` of a data record, when present and valid.
std::optional<double> field_value(const Definition& d, const std::uint8_t* p, std::uint8_t number) {
    for (const auto& field : d.fields) {
        if (field.number == number) return scalar(p, field, d.big_endian);
        p += field.size;
    }
    return std::nullopt;
}

void add_event(State& s, std::int64_t time, std::string path) {
    s.result.events.push_back({time, std::move(path)});
}

// The text of a field of string type, when present.
std::optional<std::string> text_value(const Definition& d, const std::uint8_t* p, std::uint8_t number) {
    for (const auto& field : d.fields) {
        if (field.number == number && (field.base & 0x1F) == 0x07) {
            auto text = text_field(p, field.size);
            return text.empty() ? std::nullopt : std::optional(text);
        }
        p += field.size;
    }
    return std::nullopt;
}

// A device as a text: its manufacturer, its product's name (or number) and its serial
// number, from the fields of those numbers.
struct DeviceFields {
    std::uint8_t manufacturer, product, product_name, serial, software;
};
constexpr DeviceFields FILE_ID_DEVICE{1, 2, 8, 3, 0xFF}, DEVICE_INFO_DEVICE{2, 4, 27, 3, 5};

std::string device_text(const Definition& d, const std::uint8_t* p, const DeviceFields& at) {
    std::string device;
    auto add = [&](const std::string& part) { device += (device.empty() ? "" : " ") + part; };
    if (auto manufacturer = field_value(d, p, at.manufacturer)) {
        const auto code = static_cast<std::uint16_t>(*manufacturer);
        auto known = std::ranges::find_if(MANUFACTURERS, [&](const auto& m) { return m.code == code; });
        add(known != std::end(MANUFACTURERS) ? std::string(known->name)
                                             : "manufacturer " + std::to_string(code));
    }
    if (auto name = text_value(d, p, at.product_name)) {
        add(*name);  // the product's name says more than its number
    } else if (auto product = field_value(d, p, at.product)) {
        add("product " + std::to_string(static_cast<long long>(*product)));
    }
    if (auto serial = field_value(d, p, at.serial))
        add("serial " + std::to_string(static_cast<long long>(*serial)));
    if (auto software = field_value(d, p, at.software)) {
        std::array<char, 32> text{};
        std::snprintf(text.data(), text.size(), "%g", *software / 100.0);
        add("software " + std::string(text.data()));
    }
    return device;
}

void describe_developer_field(State& s, const Definition& d, const std::uint8_t* p) {
    auto developer = field_value(d, p, 0), number = field_value(d, p, 1), base = field_value(d, p, 2);
    if (!developer || !number || !base) {
        count_skipped(s.result.columns.skipped, "field description(s) without a developer, number or type");
        return;
    }
    DeveloperField field{static_cast<std::uint8_t>(*developer), static_cast<std::uint8_t>(*number),
                         static_cast<std::uint8_t>(*base),      text_value(d, p, 3).value_or(""),
                         text_value(d, p, 8).value_or(""),      field_value(d, p, 6).value_or(1.0),
                         field_value(d, p, 7).value_or(0.0)};
    if (field.scale == 0) field.scale = 1;
    std::erase_if(s.developer_fields,
                  [&](const auto& f) { return f.developer == field.developer && f.number == field.number; });
    s.developer_fields.push_back(std::move(field));
}

// A device other than the creator (device index 0) is kept by its index, once.
void add_device(State& s, const Definition& d, const std::uint8_t* p) {
    const auto index = field_value(d, p, 0);
    std::string text = device_text(d, p, DEVICE_INFO_DEVICE);
    if (text.empty()) return;
    if (index && *index == 0) {
        if (!s.result.device) s.result.device = text;
        return;
    }
    const std::uint8_t key = index ? static_cast<std::uint8_t>(*index) : 0xFF;
    for (auto& [k, known] : s.devices) {
        if (k == key) return;
    }
    s.devices.emplace_back(key, std::move(text));
}

void other_message(State& s, const Definition& d, const std::uint8_t* p, std::optional<std::int64_t> time) {
    auto sport_name = [](double code) {
        const auto index = static_cast<std::size_t>(code);
        return index < std::size(SPORTS) ? std::string(SPORTS[index]) : "sport " + std::to_string(index);
    };
    switch (d.global) {
        case FILE_ID: {
            std::string device = device_text(d, p, FILE_ID_DEVICE);
            if (!device.empty() && !s.result.device) s.result.device = device;
            break;
        }
        case DEVICE_INFO:
            add_device(s, d, p);
            break;
        case FIELD_DESCRIPTION:
            describe_developer_field(s, d, p);
            break;
        case SPORT:
        case SESSION: {
            auto sport = field_value(d, p, d.global == SPORT ? 0 : 5);
            if (sport && !s.result.sport) s.result.sport = sport_name(*sport);
            if (d.global == SESSION) {
                auto start = field_value(d, p, 2);
                if (start) add_event(s, micros_of_fit(static_cast<std::uint32_t>(*start)), "session");
            }
            break;
        }
        case LAP: {
            auto start = field_value(d, p, 2);
            if (start) {
                const auto micros = micros_of_fit(static_cast<std::uint32_t>(*start));
                s.lap_starts.push_back(micros);
                add_event(s, micros, "lap");
            }
            break;
        }
        case EVENT: {
            auto event = field_value(d, p, 0);
            auto type = field_value(d, p, 1);
            if (!time || !event || !type) {
                count_skipped(s.result.columns.skipped, "event(s) without a time or type");
                break;
            }
            if (*event != 0) count_skipped(s.result.columns.skipped, "event(s) other than the timer's");
            if (*event == 0) {  // the timer
                const bool start = *type == 0;
                const bool stop = *type == 1 || *type == 4 || *type == 8 || *type == 9;
                if (start) s.timer_starts.push_back(*time);
                if (start || stop) add_event(s, *time, start ? "timer/start" : "timer/stop");
            }
            break;
        }
        default:
            // device information, settings, heart rate variability and the like
            count_skipped(s.result.columns.skipped, "message(s) of number " + std::to_string(d.global));
            break;
    }
}

// ---- Units of the file ---------------------------------------------------------------

// Room for the fixes the data can hold at most (a record with a position takes at least
// 9 bytes), within reason: room never written to costs no memory, while growing a
// column copies it.
void reserve_for(State& s, std::uint64_t data_size) {
    FixColumns& f = s.result.columns.fixes;
    s.reserved_rows = static_cast<std::size_t>(std::min<std::uint64_t>(data_size / 9, 1u << 22)) + f.size();
    for (auto* column : {&f.lat, &f.lon}) column->reserve(s.reserved_rows);
    f.gps_time_us.reserve(s.reserved_rows);
}

// The file header; false when its bytes are not all there yet.
std::expected<bool, FitError> header(State& s) {
    if (s.lacks(1)) return false;
    const std::uint8_t size = s.bytes(1)[0];
    if (size != 12 && size != 14)
        return std::unexpected(error_at(FitError::Kind::HeaderSize, s.offset, size));
    if (s.lacks(size)) return false;
    auto h = s.bytes(size);
    if (std::memcmp(h.data() + 8, ".FIT", 4) != 0)
        return std::unexpected(error_at(FitError::Kind::Signature, s.offset));
    if (size == 14) {
        const auto stored = static_cast<std::uint16_t>(h[12] | (h[13] << 8));
        const auto computed = crc_of(h.first(12));
        if (stored != 0 && stored != computed)
            return std::unexpected(error_at(FitError::Kind::HeaderCrc, s.offset, computed, stored));
    }
    s.data_left = read_unsigned(h.data() + 4, 4, false);
    reserve_for(s, s.data_left);
    s.crc = 0;
    s.consume(size);
    for (auto& d : s.definitions) d = Definition{};
    s.last_timestamp.reset();
    s.stage = s.data_left ? State::Stage::Records : State::Stage::Crc;
    return true;
}

std::expected<bool, FitError> definition(State& s, std::uint8_t record_header) {
    if (s.lacks(6)) return false;
    auto fixed = s.bytes(6);
    const std::uint8_t architecture = fixed[2];
    if (architecture > 1)
        return std::unexpected(error_at(FitError::Kind::Architecture, s.offset, architecture));
    const std::size_t field_count = fixed[5];
    std::size_t length = 6 + 3 * field_count;
    const bool developer = (record_header & 0x20) != 0;
    if (developer) {
        if (s.lacks(length + 1)) return false;
        length += 1 + 3 * static_cast<std::size_t>(s.bytes(length + 1)[length]);
    }
    if (length > s.data_left)
        return std::unexpected(error_at(FitError::Kind::PastData, s.offset, s.data_left));
    if (s.lacks(length)) return false;
    auto all = s.bytes(length);
    Definition d;
    d.defined = true;
    d.big_endian = architecture == 1;
    d.global = static_cast<std::uint16_t>(read_unsigned(all.data() + 3, 2, d.big_endian));
    for (std::size_t i = 0; i < field_count; ++i) {
        const auto* f = all.data() + 6 + 3 * i;
        d.fields.push_back({f[0], f[1], f[2]});
        d.size += f[1];
    }
    if (developer) {
        const std::size_t count = all[6 + 3 * field_count];
        for (std::size_t i = 0; i < count; ++i) {
            const auto* f = all.data() + 6 + 3 * field_count + 1 + 3 * i;
            d.developer_fields.push_back({f[0], f[1], f[2]});
            d.developer_bytes += f[1];
        }
        d.size += d.developer_bytes;
    }
    s.definitions[record_header & 0x0F] = std::move(d);
    s.data_left -= length;
    s.consume(length);
    return true;
}

std::expected<bool, FitError> data(State& s, std::uint8_t record_header) {
    const bool compressed = (record_header & 0x80) != 0;
    const std::size_t local = compressed ? (record_header >> 5) & 0x03 : record_header & 0x0F;
    const Definition& d = s.definitions[local];
    if (!d.defined) return std::unexpected(error_at(FitError::Kind::Undefined, s.offset, local));
    const std::size_t length = 1 + d.size;
    if (length > s.data_left)
        return std::unexpected(error_at(FitError::Kind::PastData, s.offset, s.data_left));
    if (s.lacks(length)) return false;
    const std::uint8_t* content = s.bytes(length).data() + 1;
    std::optional<std::uint32_t> timestamp;
    if (compressed) {
        if (!s.last_timestamp) return std::unexpected(error_at(FitError::Kind::NoTimestamp, s.offset));
        const std::uint32_t offset = record_header & 0x1F;
        const std::uint32_t last = *s.last_timestamp;
        timestamp = (last & ~0x1Fu) + offset + (offset < (last & 0x1Fu) ? 0x20u : 0u);
    } else if (auto stamp = field_value(d, content, TIMESTAMP)) {
        timestamp = static_cast<std::uint32_t>(*stamp);
    }
    if (timestamp) s.last_timestamp = timestamp;
    std::optional<std::int64_t> time;
    if (timestamp) time = micros_of_fit(*timestamp);
    if (d.global == RECORD) {
        if (time) {
            add_record(s, d, content, *time);
        } else {
            count_skipped(s.result.columns.skipped, "record(s) without a timestamp");
        }
    } else {
        other_message(s, d, content, time);
        developer_values(s, d, content + (d.size - d.developer_bytes), false);
    }
    s.data_left -= length;
    s.consume(length);
    return true;
}

// Takes the next whole unit; false when its bytes are not all there yet.
std::expected<bool, FitError> step(State& s) {
    switch (s.stage) {
        case State::Stage::Header:
            return header(s);
        case State::Stage::Records: {
            if (s.lacks(1)) return false;
            const std::uint8_t h = s.bytes(1)[0];
            auto done = (h & 0xC0) == 0x40 ? definition(s, h) : data(s, h);
            if (done && *done && s.data_left == 0) s.stage = State::Stage::Crc;
            return done;
        }
        case State::Stage::Crc: {
            if (s.lacks(2)) return false;
            auto c = s.bytes(2);
            const auto stored = static_cast<std::uint16_t>(c[0] | (c[1] << 8));
            if (stored != s.crc)
                return std::unexpected(error_at(FitError::Kind::FileCrc, s.offset, s.crc, stored));
            s.consume(2);
            ++s.files;
            s.stage = State::Stage::Header;
            return true;
        }
    }
    return false;
}

// The segments: a track per lap (the first begins with the recording), a segment within
// it at each timer start after the lap's beginning.
void find_segments(State& s) {
    auto& columns = s.result.columns;
    const auto& times = columns.fixes.gps_time_us;
    if (times.empty()) return;
    std::ranges::sort(s.lap_starts);
    std::ranges::sort(s.timer_starts);
    std::vector<std::pair<std::int64_t, bool>> starts;  // (time, a timer start rather than a lap)
    for (std::size_t i = 1; i < s.lap_starts.size(); ++i) starts.emplace_back(s.lap_starts[i], false);
    for (auto t : s.timer_starts) starts.emplace_back(t, true);
    std::ranges::sort(starts);  // a lap before a timer start at the same time
    columns.tracks.push_back({std::nullopt, "lap"});
    columns.segments.push_back({0, 0, 0});
    for (auto [time, timer] : starts) {
        const bool lap = !timer;
        // the first fix at or after the start, in time order
        std::uint64_t row = times.size();
        std::int64_t best = 0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (times[i] >= time && (row == times.size() || times[i] < best)) row = i, best = times[i];
        }
        if (row == times.size()) continue;
        const SegmentStart last = columns.segments.back();
        if (times[last.first_row] >= best) continue;  // no fix between the two starts
        if (lap) {
            columns.tracks.push_back({std::nullopt, "lap"});
            columns.segments.push_back({static_cast<std::uint32_t>(columns.tracks.size() - 1), 0, row});
        } else {
            columns.segments.push_back({last.track, last.segment + 1, row});
        }
    }
}

}  // namespace

FitReader::FitReader() : state_(std::make_unique<State>()) {}
FitReader::FitReader(FitReader&&) noexcept = default;
FitReader& FitReader::operator=(FitReader&&) noexcept = default;
FitReader::~FitReader() = default;

std::expected<void, FitError> FitReader::feed(std::span<const std::uint8_t> block) {
    State& s = *state_;
    if (s.error || s.closed) return std::unexpected(error_at(FitError::Kind::Stopped, s.offset));
    auto run = [&s]() -> std::expected<void, FitError> {
        while (true) {
            auto done = step(s);
            if (!done) {
                s.error = done.error();
                return std::unexpected(done.error());
            }
            if (!*done) return {};
        }
    };
    std::size_t used = 0;
    // A unit begun in an earlier block takes from this one only the bytes it needs, so
    // the bytes held stay one unit and the rest are read where they are.
    while (!s.pending.empty() && used < block.size()) {
        const std::size_t take = std::min(s.wanted - s.pending.size(), block.size() - used);
        s.pending.insert(s.pending.end(), block.begin() + static_cast<std::ptrdiff_t>(used),
                         block.begin() + static_cast<std::ptrdiff_t>(used + take));
        used += take;
        s.source = s.pending;
        s.at = 0;
        if (auto ran = run(); !ran) return ran;
        s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(s.at));
    }
    if (used < block.size()) {
        s.source = block.subspan(used);
        s.at = 0;
        if (auto ran = run(); !ran) return ran;
        s.pending.assign(s.source.begin() + static_cast<std::ptrdiff_t>(s.at), s.source.end());
    }
    s.source = s.pending;
    s.at = 0;
    return {};
}

std::expected<FitImport, FitError> FitReader::close() {
    State& s = *state_;
    if (s.error || s.closed) return std::unexpected(error_at(FitError::Kind::Stopped, s.offset));
    s.closed = true;
    if (s.stage != State::Stage::Header || s.available() != 0) {
        const char* what = s.stage == State::Stage::Header ? "the header"
                           : s.stage == State::Stage::Crc  ? "the CRC"
                                                           : "a record";
        FitError e = error_at(FitError::Kind::Truncated, s.offset);
        e.what = what;
        return std::unexpected(e);
    }
    if (s.files == 0) return std::unexpected(error_at(FitError::Kind::Empty, 0));
    std::vector<std::uint8_t>().swap(s.pending);  // the file's bytes are all read
    s.source = {};
    for (const auto& [index, text] : s.devices)
        s.result.devices.push_back("device" + (index == 0xFF ? "" : " " + std::to_string(index)) + ": " +
                                   text);
    FixColumns& f = s.result.columns.fixes;
    if (!f.speed_mps.empty()) f.speed_mps.resize(f.size(), NO_VALUE);
    for (std::size_t i = 0; i < s.timed.size(); ++i) {
        if (!s.timed[i]) s.result.columns.channels[i].values.resize(f.size(), NO_VALUE);
    }
    find_segments(s);
    return std::move(s.result);
}

namespace {

std::string hex16(std::uint64_t value) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "0x%04llx", static_cast<unsigned long long>(value));
    return text.data();
}

}  // namespace

std::string FitError::message() const {
    using std::to_string;
    std::string problem;
    switch (kind) {
        case Kind::Empty:
            problem = "the file is empty";
            break;
        case Kind::HeaderSize:
            problem = "a header of " + to_string(value) + " bytes, where FIT headers have 12 or 14";
            break;
        case Kind::Signature:
            problem = "no \".FIT\" signature in the header";
            break;
        case Kind::HeaderCrc:
            problem = "the header's CRC is " + hex16(expected) + ", its bytes give " + hex16(value);
            break;
        case Kind::FileCrc:
            problem = "the file's CRC is " + hex16(expected) + ", its bytes give " + hex16(value);
            break;
        case Kind::Truncated:
            problem = "the file ends inside " + what;
            break;
        case Kind::PastData:
            problem = "a record runs past the end of the data (" + to_string(value) + " bytes left)";
            break;
        case Kind::Undefined:
            problem = "a data record of local message " + to_string(value) + ", which no definition precedes";
            break;
        case Kind::NoTimestamp:
            problem = "a compressed timestamp before any full timestamp";
            break;
        case Kind::Architecture:
            problem = "architecture " + to_string(value) + " in a definition, where 0 and 1 are known";
            break;
        case Kind::Stopped:
            return "the FIT reader has stopped";
    }
    return "byte " + to_string(offset) + ": " + problem;
}

}  // namespace navolith
