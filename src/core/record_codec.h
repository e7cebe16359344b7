// The pickled form of a record: its stored values as a compact byte string.
// The format is a public contract: data written by any version of morva
// loads in every later one.
//
// Version 1. One byte, the version (1), then every field in declared order:
//   member   1 byte, the member's value
//   text     varint byte count, then that many bytes of UTF-8
//   int64    zigzag varint
//   int32    zigzag varint, within the signed 32-bit range
//   instant  zigzag varint of its Unix seconds (days since 1970-01-01 × 86400
//            + second of the day; a leap second counts as second 59), then a
//            varint fraction code c: 0 is no fraction; otherwise c mod 4 is 1
//            for whole milliseconds, 2 for whole microseconds, 3 for
//            nanoseconds, and c div 4 is the fraction in that unit (a leap
//            second's fraction is 1 s or more)
//   float    a tag byte t. t = 0xFF: the 8 bytes of the IEEE 754 double follow,
//            least significant first (infinities, NaNs with their payloads,
//            and any value without a short decimal form). Otherwise
//            t = sign × 0x80 + (e + 64) with e from -64 to 62, and a varint m
//            follows: the value is (-1)^sign × m × 10^e (m = 0 gives ±0.0).
//            The writer uses the shortest decimal digits that read back as
//            the same double, so a price such as 37010.53 takes 5 bytes.
// Nothing may follow the last field. A varint is unsigned LEB128, at most 10
// bytes; zigzag maps 0, -1, 1, -2, ... to 0, 1, 2, 3, ...
//
// A reader accepts exactly the data whose every field is valid for its
// record: texts are valid UTF-8, members name a member, instants lie within
// the UtcInstant ranges. Pure C++.
#pragma once

#include <morva/record_fields.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace morva {

inline constexpr std::uint8_t kRecordFormatVersion = 1;

// Why data is not a valid record, naming the field where that shows:
// "open_time: the instant lies outside the UtcInstant range"; or why fields
// cannot be written: "open_time holds no valid instant".
struct RecordDataError {
  std::string reason;
};

// The record's data, or, when a field holds what no record may hold (text
// that is not valid UTF-8, a value no member has, an instant outside the
// UtcInstant ranges, given as UtcInstant fields or as UnixTime), why not:
//   "code holds text that is not valid UTF-8"
//   "kind holds 7, which is no member's value"
//   "open_time holds no valid instant"
// Nothing is written that would read back as other values.
template <typename Fields>
std::expected<std::string, RecordDataError> encode_record(const Fields& fields);

// The fields of `data`; texts are views into `data`.
template <typename Fields>
std::expected<Fields, RecordDataError> decode_record(std::string_view data);

}  // namespace morva
