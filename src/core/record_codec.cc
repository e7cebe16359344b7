/*
 * Turns each record type's fields into a compact byte string and back. encode_record writes a
 * version byte, then writes each field in RecordDescription order through the Writer overload for
 * its type, stopping at the first value the field's traits refuse. decode_record checks the
 * version, reads the fields in the same order through Reader, and rejects any bytes left over.
 * Integers go as zigzag varints and texts as a varint length plus their bytes. Doubles go as a
 * decimal tag plus mantissa or as eight raw bytes, and instants as Unix seconds plus a fraction
 * code.
 */
#include "core/record_codec.h"

#include <morva/utf8_validation.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>

#include "core/shortest_decimal.h"
#include "core/text_concat.h"

namespace morva {
namespace {

// Decimal tags hold the sign in bit 7 and exponent + 64 in bits 0 to 6. Capping the exponent at 62
// keeps a negative tag at most 0xFE, which leaves 0xFF free for raw doubles and means 0x7F is
// never written.
constexpr std::uint8_t kRawFloat = 0xFF;
constexpr int kExponentBias = 64;
constexpr int kMinExponent = -64;
constexpr int kMaxExponent = 62;
// Mantissas from 2^49 on take 8 or more varint bytes: raw is no longer.
constexpr std::uint64_t kMaxDecimalMantissa = (std::uint64_t{1} << 49) - 1;

// Interleaves signs so that small magnitudes stay small: 0, -1, 1, -2 become 0, 1, 2, 3. value >>
// 63 is all ones for a negative value and flips the shifted bits.
constexpr std::uint64_t zigzag(std::int64_t value) noexcept {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}
// The low bit restores the sign: -(value & 1) is all ones when that bit is set, which turns 3 back
// into -2.
constexpr std::int64_t unzigzag(std::uint64_t value) noexcept {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}
static_assert(zigzag(0) == 0 && zigzag(-1) == 1 && zigzag(1) == 2 && zigzag(INT64_MIN) == UINT64_MAX);
static_assert(unzigzag(zigzag(INT64_MIN)) == INT64_MIN && unzigzag(zigzag(INT64_MAX)) == INT64_MAX);

// The fraction code of a fraction (0 to 1999999999): the coarsest exact unit.
constexpr std::uint64_t fraction_code(std::uint32_t fraction) noexcept {
  // The low two bits name the unit and the rest count it: 500000000 becomes 500 << 2 | 1 = 2001
  // and 123456000 becomes 123456 << 2 | 2, so whole milliseconds or microseconds take fewer varint
  // bytes.
  if (fraction == 0) return 0;
  if (fraction % 1000000 == 0) return std::uint64_t{fraction / 1000000} << 2 | 1;
  if (fraction % 1000 == 0) return std::uint64_t{fraction / 1000} << 2 | 2;
  return std::uint64_t{fraction} << 2 | 3;
}

// Writes fields one by one; a field whose value no record may hold is not
// written, and the error names it.
class Writer {
 public:
  // Appends to the caller's string, which must outlive the writer; a refused field leaves the
  // earlier fields' bytes in place.
  explicit Writer(std::string& out) noexcept : out_(out) {}

  const std::string& error() const noexcept { return error_; }

  void byte(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }

  // Seven bits per byte, low group first, with the top bit set on every byte but the last: 300
  // gives 0xAC 0x02.
  void varint(std::uint64_t value) {
    while (value >= 0x80) {
      byte(static_cast<std::uint8_t>(value | 0x80));
      value >>= 7;
    }
    byte(static_cast<std::uint8_t>(value));
  }

  template <typename Enum>
    requires std::is_enum_v<Enum>
  bool put(Enum value, std::string_view field) {
    // Once its traits accept it, the enum's numeric value is stored as a single byte.
    if (FieldRefusal refused = FieldTraits<Enum>::check(value)) return refuse(field, *refused);
    byte(static_cast<std::uint8_t>(value));
    return true;
  }

  bool put(std::string_view text, std::string_view field) {
    if (FieldRefusal refused = FieldTraits<std::string_view>::check(text)) {
      return refuse(field, *refused);
    }
    varint(text.size());
    out_.append(text);
    return true;
  }

  bool put(std::int64_t value, std::string_view) {
    varint(zigzag(value));
    return true;
  }
  // Widened to 64 bits first, so it shares the int64 encoding; the reader narrows it and checks
  // its range.
  bool put(std::int32_t value, std::string_view) {
    varint(zigzag(value));
    return true;
  }

  bool put(double value, std::string_view) {
    // A finite value whose mantissa and exponent fit takes a tag byte and the mantissa as a
    // varint, and the reader computes mantissa × 10^exponent from them. NaN, infinities and values
    // that do not fit take the raw form below.
    if (std::isfinite(value)) {
      const ShortestDecimal decimal = shortest_decimal(value);
      const std::uint64_t mantissa = decimal.mantissa();
      const int exponent = decimal.last_exponent();
      if (mantissa <= kMaxDecimalMantissa && exponent >= kMinExponent &&
          exponent <= kMaxExponent) {
        byte(static_cast<std::uint8_t>((decimal.negative ? 0x80 : 0) + (exponent + kExponentBias)));
        varint(mantissa);
        return true;
      }
    }
    // Raw form: tag 0xFF, then the bit pattern least significant byte first, whatever the
    // machine's byte order.
    byte(kRawFloat);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    for (int shift = 0; shift < 64; shift += 8) byte(static_cast<std::uint8_t>(bits >> shift));
    return true;
  }

  bool put(const InstantValue& value, std::string_view field) {
    // No UtcInstant means the traits refuse the value, and their check supplies the reason.
    const std::optional<UtcInstant> instant = FieldTraits<InstantValue>::instant(value);
    if (!instant) return refuse(field, *FieldTraits<InstantValue>::check(value));
    varint(zigzag(instant->unix_seconds()));
    varint(fraction_code(instant->fraction));
    return true;
  }

  // Any other value, which would otherwise convert to one above (a bool to
  // an int32): chosen only for a kind that none of them handles.
  template <typename Value>
  bool put(Value, std::string_view) {
    // The assertion fires only when this overload is instantiated, so an unhandled field kind
    // becomes a compile error.
    static_assert(kUnhandledKind<Value>, "Writer::put (record_codec.cc): handle the field kind");
    return false;
  }

 private:
  bool refuse(std::string_view field, std::string_view reason) {
    error_ = concat({field, " ", reason});
    return false;
  }

  std::string& out_;
  std::string error_;
};

class Reader {
 public:
  // Views the caller's data without copying it. Text fields read from it view into the same
  // buffer, so the buffer must outlive them.
  explicit Reader(std::string_view data) noexcept : data_(data) {}

  bool at_end() const noexcept { return data_.empty(); }
  std::size_t remaining() const noexcept { return data_.size(); }
  const std::string& error() const noexcept { return error_; }

  std::optional<std::uint8_t> byte() noexcept {
    if (data_.empty()) return std::nullopt;
    const auto value = static_cast<std::uint8_t>(data_.front());
    data_.remove_prefix(1);
    return value;
  }

  // At most 10 bytes; the tenth may carry only the top bit of 64.
  std::optional<std::uint64_t> varint() noexcept {
    std::uint64_t value = 0;
    // Ten groups at most. At shift 63 only one bit of room is left, so that byte must be 0 or 1,
    // which also rules out a continuation bit there.
    for (int shift = 0; shift < 70; shift += 7) {
      std::optional<std::uint8_t> next = byte();
      if (!next) return std::nullopt;
      if (shift == 63 && *next > 1) return std::nullopt;
      value |= std::uint64_t{*next & 0x7Fu} << shift;
      if ((*next & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  template <typename Enum>
    requires std::is_enum_v<Enum>
  bool get(Enum& value, std::string_view field) {
    std::optional<std::uint8_t> stored = byte();
    if (!stored) return ends_inside(field);
    // Only stored bytes 0 to kMemberCount − 1 are accepted and cast straight to the enum.
    if (*stored >= kMemberCount<Enum>) {
      return fail(field, std::to_string(*stored) + " is no " + std::string(kEnumName<Enum>) +
                             " value");
    }
    value = static_cast<Enum>(*stored);
    return true;
  }

  bool get(std::string_view& text, std::string_view field) {
    std::optional<std::uint64_t> size = varint();
    // The length is checked against the bytes left before slicing, so an oversized count fails
    // instead of reading past the end. The bytes are consumed before the UTF-8 check.
    if (!size || *size > data_.size()) return ends_inside(field);
    text = data_.substr(0, static_cast<std::size_t>(*size));
    data_.remove_prefix(static_cast<std::size_t>(*size));
    if (!is_valid_utf8(text)) return fail(field, "the text is not valid UTF-8");
    return true;
  }

  bool get(std::int64_t& value, std::string_view field) {
    std::optional<std::uint64_t> stored = varint();
    if (!stored) return ends_inside(field);
    value = unzigzag(*stored);
    return true;
  }

  bool get(std::int32_t& value, std::string_view field) {
    std::int64_t wide = 0;
    if (!get(wide, field)) return false;
    // A stored 2^31, for example, decodes as an int64 and fails here rather than wrapping.
    if (wide < INT32_MIN || wide > INT32_MAX) {
      return fail(field, std::to_string(wide) + " is outside the signed 32-bit range");
    }
    value = static_cast<std::int32_t>(wide);
    return true;
  }

  // Any other value: chosen only for a kind that none of these handles.
  template <typename Value>
  bool get(Value&, std::string_view) {
    static_assert(kUnhandledKind<Value>, "Reader::get (record_codec.cc): handle the field kind");
    return false;
  }

  bool get(double& value, std::string_view field) {
    std::optional<std::uint8_t> tag = byte();
    if (!tag) return ends_inside(field);
    if (*tag == kRawFloat) {
      if (data_.size() < 8) return ends_inside(field);
      std::uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits |= std::uint64_t{static_cast<std::uint8_t>(data_[i])} << (8 * i);
      data_.remove_prefix(8);
      value = std::bit_cast<double>(bits);
      return true;
    }
    const int exponent = (*tag & 0x7F) - kExponentBias;
    // Low bits of 127 give exponent 63, which the writer never uses, so tag 0x7F is refused; 0xFF
    // was handled above.
    if (exponent > kMaxExponent) return fail(field, "the float's tag is invalid");
    std::optional<std::uint64_t> digits = varint();
    if (!digits) return ends_inside(field);
    value = decimal_value(*digits, exponent);
    if ((*tag & 0x80) != 0) value = -value;
    return true;
  }

  bool get(InstantValue& value, std::string_view field) {
    std::optional<std::uint64_t> seconds = varint();
    if (!seconds) return ends_inside(field);
    std::optional<std::uint64_t> code = varint();
    if (!code) return ends_inside(field);
    std::optional<std::uint32_t> fraction = fraction_of(*code);
    if (!fraction) return fail(field, "the fraction code is invalid");
    const std::int64_t unix_seconds = unzigzag(*seconds);
    // Floor division keeps the second of day non-negative: -1 becomes day -1 at second 86399.
    const std::int64_t day = floor_div(unix_seconds, kSecondsPerDay);
    std::optional<UtcInstant> instant;
    // The day range is checked before civil_from_days is called. A refusal from UtcInstant::make
    // ends in the same error.
    if (day >= kMinInstantDay && day <= kMaxInstantDay) {
      instant = UtcInstant::make(civil_from_days(day),
                                 static_cast<std::uint32_t>(floor_mod(unix_seconds, kSecondsPerDay)),
                                 *fraction);
    }
    if (!instant) return fail(field, "the instant lies outside the UtcInstant range");
    value = *instant;
    return true;
  }

  bool fail(std::string_view field, std::string reason) {
    error_ = std::string(field) + ": " + std::move(reason);
    return false;
  }

 private:
  bool ends_inside(std::string_view field) { return fail(field, "it is cut short or malformed"); }

  // Inverts fraction_code and refuses codes it never makes: unit bits 0 with a nonzero count, or
  // an amount that would reach 2000000000 nanoseconds. For example, 2001 gives 500000000.
  static std::optional<std::uint32_t> fraction_of(std::uint64_t code) noexcept {
    const std::uint64_t amount = code >> 2;
    switch (code & 3) {
      case 0:
        if (code != 0) return std::nullopt;
        return 0;
      case 1:
        if (amount >= 2000) return std::nullopt;
        return static_cast<std::uint32_t>(amount * 1000000);
      case 2:
        if (amount >= 2000000) return std::nullopt;
        return static_cast<std::uint32_t>(amount * 1000);
      default:
        if (amount >= 2000000000) return std::nullopt;
        return static_cast<std::uint32_t>(amount);
    }
  }

  // The double nearest to digits × 10^exponent. With both operands exact (a
  // mantissa below 2^53, a power of ten up to 10^22) one IEEE operation
  // rounds correctly; anything else goes through from_chars, which does too.
  static double decimal_value(std::uint64_t digits, int exponent) noexcept {
    if (digits < (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
      const auto mantissa = static_cast<double>(digits);
      return exponent >= 0 ? mantissa * kExactPowersOfTen[exponent]
                           : mantissa / kExactPowersOfTen[-exponent];
    }
    // At most 20 digits, "e", a sign and two digits. The value lies within
    // 10^-64 and 2^64 × 10^62, well inside the double range.
    char text[32];
    char* end = std::to_chars(text, text + 20, digits).ptr;
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, exponent).ptr;
    double value = 0.0;
    std::from_chars(text, end, value);
    return value;
  }

  std::string_view data_;
  std::string error_;
};

}  // namespace

template <typename Fields>
std::expected<std::string, RecordDataError> encode_record(const Fields& fields) {
  std::string out;
  out.reserve(64);
  Writer writer(out);
  writer.byte(kRecordFormatVersion);
  // The && fold calls put for each field in description order and stops at the first refusal,
  // leaving the writer's error naming that field.
  const bool written = std::apply(
      [&](const auto&... field) { return (writer.put(fields.*(field.member), field.name) && ...); },
      RecordDescription<Fields>::fields);
  if (!written) return std::unexpected(RecordDataError{writer.error()});
  return out;
}

template <typename Fields>
std::expected<Fields, RecordDataError> decode_record(std::string_view data) {
  Reader reader(data);
  std::optional<std::uint8_t> version = reader.byte();
  if (!version) return std::unexpected(RecordDataError{"the data is empty"});
  if (*version != kRecordFormatVersion) {
    return std::unexpected(RecordDataError{"format version " + std::to_string(*version) +
                                           " is not 1, the version this morva reads"});
  }
  // Fields start value-initialized. On failure they are dropped, so a partly read record is never
  // returned.
  Fields fields{};
  const bool read = std::apply(
      [&](const auto&... field) { return (reader.get(fields.*(field.member), field.name) && ...); },
      RecordDescription<Fields>::fields);
  if (!read) return std::unexpected(RecordDataError{reader.error()});
  // Every byte must belong to a field: longer data is refused, with the count of extra bytes in
  // the error.
  if (!reader.at_end()) {
    return std::unexpected(RecordDataError{std::to_string(reader.remaining()) +
                                           " bytes follow the last field"});
  }
  return fields;
}

// Explicitly instantiates both templates for each record Name, whose fields type is Name##Fields;
// other types have no definitions to link against.
#define MORVA_DETAIL_CODEC(Name, name)                                                      \
  template std::expected<std::string, RecordDataError> encode_record(const Name##Fields&); \
  template std::expected<Name##Fields, RecordDataError> decode_record(std::string_view);
MORVA_RECORDS(MORVA_DETAIL_CODEC)
#undef MORVA_DETAIL_CODEC

}  // namespace morva
