// The kinds of record fields, one trait each: the C++ type a fields struct
// holds the value as, the kind's name in messages, the Arrow format its
// column is written in, and one check of what a record may hold. The record
// API, the pickle format and the Arrow columns all take their rules from
// here; how a record stores each value is StoredAs in record_layout.h.
// Installed with the package as part of the record API. Pure C++: no
// Python.h.
//
//   kind     value type         Arrow column             a record holds
//   member   a typed enum       int8 indices into the    a member's value
//                               members' names ("c")
//   text     std::string_view   utf8 ("u")               valid UTF-8
//   float    double             float64 ("g")            any double
//   int64    std::int64_t       int64 ("l")              any value
//   int32    std::int32_t       int32 ("i")              any value
//   instant  InstantValue       timestamp[ns, UTC]       an instant within the
//                               ("tsn:UTC")              UtcInstant ranges
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "morva/enum_values.h"
#include "morva/utc_instant.h"
#include "morva/utf8_validation.h"

namespace morva {

// Unix time: whole seconds since 1970-01-01T00:00:00Z (negative before) and
// nanoseconds 0 to 999999999.
struct UnixTime {
  std::int64_t seconds;
  std::uint32_t nanoseconds;
};

// An instant field's value, as a UtcInstant (which can hold a leap second) or
// as Unix time.
using InstantValue = std::variant<UtcInstant, UnixTime>;

enum class FieldKind : std::uint8_t { kMember, kText, kFloat, kInt64, kInt32, kInstant };

// The last branch of code that handles each field kind in turn:
//   else static_assert(kUnhandledKind<Value>, "<where>: handle the field kind");
// False for every type yet dependent on it, so the assertion fails only where
// a kind that no branch handles reaches it: a new kind fails to compile at
// every place that does not handle it yet, each naming itself.
template <typename>
inline constexpr bool kUnhandledKind = false;

// Why a value cannot be in a record: a phrase that follows the field's name
// ("code holds text that is not valid UTF-8"). Empty when it can.
using FieldRefusal = std::optional<std::string>;

template <typename Value>
struct FieldTraits {
  static_assert(!sizeof(Value*), "a field is a typed enum, std::string_view, double, "
                                 "std::int64_t, std::int32_t or InstantValue");
};

template <typename Enum>
  requires std::is_enum_v<Enum>
struct FieldTraits<Enum> {
  static constexpr FieldKind kind = FieldKind::kMember;
  static constexpr std::string_view plural = "members";
  static constexpr const char* arrow_format = "c";
  static FieldRefusal check(Enum value) {
    const auto stored = static_cast<std::uint8_t>(value);
    if (stored < kMemberCount<Enum>) [[likely]] return std::nullopt;
    return "holds " + std::to_string(stored) + ", which is no member's value";
  }
};

template <>
struct FieldTraits<std::string_view> {
  static constexpr FieldKind kind = FieldKind::kText;
  static constexpr std::string_view plural = "texts";
  static constexpr const char* arrow_format = "u";
  static FieldRefusal check(std::string_view text) {
    if (is_valid_utf8(text)) [[likely]] return std::nullopt;
    return "holds text that is not valid UTF-8";
  }
};

// A number field: every value of its type is one a record may hold.
template <typename Number, FieldKind Kind>
struct NumberTraits {
  static constexpr FieldKind kind = Kind;
  static FieldRefusal check(Number) { return std::nullopt; }
};

template <>
struct FieldTraits<double> : NumberTraits<double, FieldKind::kFloat> {
  static constexpr std::string_view plural = "floats";
  static constexpr const char* arrow_format = "g";
};

template <>
struct FieldTraits<std::int64_t> : NumberTraits<std::int64_t, FieldKind::kInt64> {
  static constexpr std::string_view plural = "64-bit integers";
  static constexpr const char* arrow_format = "l";
};

template <>
struct FieldTraits<std::int32_t> : NumberTraits<std::int32_t, FieldKind::kInt32> {
  static constexpr std::string_view plural = "32-bit integers";
  static constexpr const char* arrow_format = "i";
};

template <>
struct FieldTraits<InstantValue> {
  static constexpr FieldKind kind = FieldKind::kInstant;
  static constexpr std::string_view plural = "instants";
  static constexpr const char* arrow_format = "tsn:UTC";

  // The instant the value names, or nullopt outside the UtcInstant ranges:
  // the one place a value is unwrapped and checked.
  [[gnu::always_inline]] static constexpr std::optional<UtcInstant> instant(
      const InstantValue& value) noexcept {
    if (const auto* unix_time = std::get_if<UnixTime>(&value)) {
      return UtcInstant::from_unix(unix_time->seconds, unix_time->nanoseconds);
    }
    const UtcInstant& utc = *std::get_if<UtcInstant>(&value);
    if (utc.is_valid()) [[likely]] return utc;
    return std::nullopt;
  }

  static FieldRefusal check(const InstantValue& value) {
    if (instant(value)) [[likely]] return std::nullopt;
    return "holds no valid instant";
  }
};

}  // namespace morva
