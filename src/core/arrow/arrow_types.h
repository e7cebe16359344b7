// The Arrow types that records are read from and written as, named by their
// format strings in the C data interface ("g" float64, "l" int64, "u" utf8,
// "tsn:UTC" timestamp in nanoseconds with a time zone, ...), with what the
// interface says of each: how many buffers an array of it has and how wide
// its values are. The importer checks arrays against this one table and the
// exporter builds its arrays from it. Pure C++.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morva {

enum class ArrowKind : std::uint8_t {
  kInt8, kUInt8, kInt16, kUInt16, kInt32, kUInt32, kInt64, kUInt64,
  kFloat32, kFloat64,
  kUtf8, kLargeUtf8, kUtf8View,
  kTimestamp,
  kDate32,  // days since the epoch
  kDate64,  // milliseconds since the epoch
  kStruct,
  kOther,  // any type no record field is read from
};

struct ArrowType {
  ArrowKind kind;
  std::int64_t units_per_second = 0;  // timestamps: 1, 1000, 1000000 or 1000000000
  bool zoned = false;                 // timestamps: a time zone follows the colon

  constexpr bool is_integer() const noexcept { return kind <= ArrowKind::kUInt64; }
  constexpr bool is_float() const noexcept {
    return kind == ArrowKind::kFloat32 || kind == ArrowKind::kFloat64;
  }
  constexpr bool is_text() const noexcept {
    return kind == ArrowKind::kUtf8 || kind == ArrowKind::kLargeUtf8 ||
           kind == ArrowKind::kUtf8View;
  }
  constexpr bool is_date() const noexcept {
    return kind == ArrowKind::kDate32 || kind == ArrowKind::kDate64;
  }
};

// The type a format string names. A timestamp's time zone, after the colon,
// may be empty (a naive timestamp: wall-clock values of no zone in
// particular) or any zone (the values are instants in UTC, whatever the zone).
constexpr ArrowType arrow_type_of(std::string_view format) noexcept {
  if (format.size() == 1) {
    switch (format[0]) {
      case 'c': return {ArrowKind::kInt8};
      case 'C': return {ArrowKind::kUInt8};
      case 's': return {ArrowKind::kInt16};
      case 'S': return {ArrowKind::kUInt16};
      case 'i': return {ArrowKind::kInt32};
      case 'I': return {ArrowKind::kUInt32};
      case 'l': return {ArrowKind::kInt64};
      case 'L': return {ArrowKind::kUInt64};
      case 'f': return {ArrowKind::kFloat32};
      case 'g': return {ArrowKind::kFloat64};
      case 'u': return {ArrowKind::kUtf8};
      case 'U': return {ArrowKind::kLargeUtf8};
      default: return {ArrowKind::kOther};
    }
  }
  if (format == "vu") return {ArrowKind::kUtf8View};
  if (format == "+s") return {ArrowKind::kStruct};
  if (format == "tdD") return {ArrowKind::kDate32};
  if (format == "tdm") return {ArrowKind::kDate64};
  if (format.size() >= 4 && format.substr(0, 2) == "ts" && format[3] == ':') {
    const bool zoned = format.size() > 4;
    switch (format[2]) {
      case 's': return {ArrowKind::kTimestamp, 1, zoned};
      case 'm': return {ArrowKind::kTimestamp, 1000, zoned};
      case 'u': return {ArrowKind::kTimestamp, 1000000, zoned};
      case 'n': return {ArrowKind::kTimestamp, 1000000000, zoned};
      default: break;
    }
  }
  return {ArrowKind::kOther};
}

// The buffers of an array of this kind, validity first: 1 for a struct, 3
// for utf8 and large_utf8 (offsets, then bytes), 2 for fixed-width values.
// A utf8_view array has at least 3: the views, then any number of data
// buffers, then an int64 buffer of the data buffers' sizes. Only the kinds
// that records are read from have a count; kOther has none (-1).
constexpr std::int64_t arrow_buffer_count(ArrowKind kind) noexcept {
  switch (kind) {
    case ArrowKind::kStruct: return 1;
    case ArrowKind::kUtf8:
    case ArrowKind::kLargeUtf8:
    case ArrowKind::kUtf8View: return 3;  // the least a view array has
    case ArrowKind::kOther: return -1;
    default: return 2;
  }
}

// The bytes of one value in buffer 1: a fixed-width value, a text's offset,
// or a view; 0 for kinds without such a buffer.
constexpr std::int64_t arrow_value_width(ArrowKind kind) noexcept {
  switch (kind) {
    case ArrowKind::kInt8: case ArrowKind::kUInt8: return 1;
    case ArrowKind::kInt16: case ArrowKind::kUInt16: return 2;
    case ArrowKind::kInt32: case ArrowKind::kUInt32: case ArrowKind::kFloat32:
    case ArrowKind::kDate32: case ArrowKind::kUtf8: return 4;
    case ArrowKind::kInt64: case ArrowKind::kUInt64: case ArrowKind::kFloat64:
    case ArrowKind::kTimestamp: case ArrowKind::kDate64: case ArrowKind::kLargeUtf8: return 8;
    case ArrowKind::kUtf8View: return 16;
    case ArrowKind::kStruct: case ArrowKind::kOther: return 0;
  }
  return 0;
}

// A format string in words, as pyarrow names its types, then the code
// itself: "int64 ('l')", "timestamp[ms] without a time zone ('tsm:')",
// "timestamp[ns, tz=UTC] ('tsn:UTC')", "decimal128(18, 8) ('d:18,8')". An
// unknown code is "an unknown type ('...')". The code is shown as its bytes,
// which need not be UTF-8.
std::string describe_arrow_format(std::string_view format);

// The words alone ("timestamp[ms] without a time zone"); "" for an unknown
// code.
std::string arrow_format_words(std::string_view format);

static_assert(arrow_type_of("tsn:UTC").units_per_second == 1000000000);
static_assert(arrow_type_of("tsn:UTC").zoned && !arrow_type_of("tsu:").zoned);
static_assert(arrow_type_of("tsu:").kind == ArrowKind::kTimestamp);
static_assert(arrow_type_of("tdD").kind == ArrowKind::kDate32);
static_assert(arrow_type_of("tdDx").kind == ArrowKind::kOther);
static_assert(arrow_type_of("l").is_integer() && !arrow_type_of("g").is_integer());

}  // namespace morva
