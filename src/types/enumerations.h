// The seven enumeration classes. A member holds one small integer, its
// position in declaration order; it shows as "<Class>.<Member>", converts to
// int, and compares equal (== and != only) to members of its own class with
// the same value and to integers with that value. Members are unhashable, are
// not indexes, are always true, and cannot be ordered.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>
#include <type_traits>

#include <morva/enum_values.h>

#include "types/class_object.h"

namespace morva {

struct EnumClass {
  ClassSpec class_spec;
  // "<Class>.<Member>" by value; the member's name follows the full stop.
  std::span<const std::string_view> texts;
};

extern const EnumClass kRunModeClass;
extern const EnumClass kTradeKindClass;
extern const EnumClass kTradeTypeClass;
extern const EnumClass kTradeSideClass;
extern const EnumClass kOrderStatusClass;
extern const EnumClass kCandleIntervalClass;
extern const EnumClass kEventTypeClass;

// The seven, in registration order.
inline constexpr const EnumClass* kEnumerations[] = {
    &kRunModeClass,     &kTradeKindClass,       &kTradeTypeClass, &kTradeSideClass,
    &kOrderStatusClass, &kCandleIntervalClass, &kEventTypeClass,
};

// The class of each typed enum.
template <typename Enum>
constexpr const EnumClass& enum_class() noexcept {
  if constexpr (std::is_same_v<Enum, RunMode>) return kRunModeClass;
  if constexpr (std::is_same_v<Enum, TradeKind>) return kTradeKindClass;
  if constexpr (std::is_same_v<Enum, TradeType>) return kTradeTypeClass;
  if constexpr (std::is_same_v<Enum, TradeSide>) return kTradeSideClass;
  if constexpr (std::is_same_v<Enum, OrderStatus>) return kOrderStatusClass;
  if constexpr (std::is_same_v<Enum, CandleInterval>) return kCandleIntervalClass;
  if constexpr (std::is_same_v<Enum, EventType>) return kEventTypeClass;
}

// A new member of `enumeration` holding `value` (below the member count).
Result<PyRef> make_member(const EnumClass& enumeration, std::uint8_t value);

}  // namespace morva
