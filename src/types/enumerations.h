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

// The class of each enumeration, defined beside the classes' code.
template <typename Enum>
struct EnumClassOf {
  static const EnumClass value;
};
#define MORVA_DETAIL_CLASS(Name, ...) extern template struct EnumClassOf<Name>;
MORVA_ENUMERATIONS(MORVA_DETAIL_CLASS)
#undef MORVA_DETAIL_CLASS

template <typename Enum>
constexpr const EnumClass& enum_class() noexcept {
  return EnumClassOf<Enum>::value;
}

// The seven, in registration order.
inline constexpr const EnumClass* kEnumerations[] = {
#define MORVA_DETAIL_CLASS(Name, ...) &EnumClassOf<Name>::value,
    MORVA_ENUMERATIONS(MORVA_DETAIL_CLASS)
#undef MORVA_DETAIL_CLASS
};

// A new member of `enumeration` holding `value` (below the member count).
Result<PyRef> make_member(const EnumClass& enumeration, std::uint8_t value);

}  // namespace morva
