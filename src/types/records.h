// The four read-only record classes: Pair, Candle, Order and Position. Each
// field is a read-only attribute with a Chinese doc; every read builds a new
// object (text as str, numbers as float or int, enumeration fields as new
// members, instants as datetimes in UTC). A record owns its text fields and
// nothing else. The module itself never creates records: morva_records does
// for Python code, and native code does, both through the record API installed
// with the package; unpickling goes through morva_records too.
#pragma once

#include <type_traits>

#include "types/class_object.h"

namespace morva {

extern const ClassSpec kPairClass;
extern const ClassSpec kCandleClass;
extern const ClassSpec kOrderClass;
extern const ClassSpec kPositionClass;

// The class of the record that `Fields` describes.
template <typename Fields>
constexpr const ClassSpec& record_class() noexcept {
  if constexpr (std::is_same_v<Fields, PairFields>) return kPairClass;
  if constexpr (std::is_same_v<Fields, CandleFields>) return kCandleClass;
  if constexpr (std::is_same_v<Fields, OrderFields>) return kOrderClass;
  if constexpr (std::is_same_v<Fields, PositionFields>) return kPositionClass;
}

}  // namespace morva
