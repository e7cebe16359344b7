// The Arrow types that records are read from and written as, named by their
// format strings in the C data interface: "g" float64, "l" int64, "u" utf8,
// "tsn:UTC" timestamp in nanoseconds with a time zone, and so on. Pure C++.
#pragma once

#include <cstdint>
#include <string_view>

namespace morva {

enum class ArrowKind : std::uint8_t {
  kInt8, kUInt8, kInt16, kUInt16, kInt32, kUInt32, kInt64, kUInt64,
  kFloat32, kFloat64,
  kUtf8, kLargeUtf8, kUtf8View,
  kTimestamp,
  kStruct,
  kOther,  // any type no record field is read from
};

struct ArrowType {
  ArrowKind kind;
  std::int64_t units_per_second = 0;  // timestamps: 1, 1000, 1000000 or 1000000000

  constexpr bool is_integer() const noexcept { return kind <= ArrowKind::kUInt64; }
  constexpr bool is_float() const noexcept {
    return kind == ArrowKind::kFloat32 || kind == ArrowKind::kFloat64;
  }
  constexpr bool is_text() const noexcept {
    return kind == ArrowKind::kUtf8 || kind == ArrowKind::kLargeUtf8 ||
           kind == ArrowKind::kUtf8View;
  }
};

// The type a format string names. A timestamp's time zone, after the colon,
// may be empty or any zone: Arrow stores the instant in UTC either way.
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
  if (format.size() >= 4 && format.substr(0, 2) == "ts" && format[3] == ':') {
    switch (format[2]) {
      case 's': return {ArrowKind::kTimestamp, 1};
      case 'm': return {ArrowKind::kTimestamp, 1000};
      case 'u': return {ArrowKind::kTimestamp, 1000000};
      case 'n': return {ArrowKind::kTimestamp, 1000000000};
      default: break;
    }
  }
  return {ArrowKind::kOther};
}

static_assert(arrow_type_of("tsn:UTC").units_per_second == 1000000000);
static_assert(arrow_type_of("tsu:").kind == ArrowKind::kTimestamp);
static_assert(arrow_type_of("tdD").kind == ArrowKind::kOther);
static_assert(arrow_type_of("l").is_integer() && !arrow_type_of("g").is_integer());

}  // namespace morva
