#include "types/enumerations.h"

#include <array>
#include <atomic>
#include <utility>

#include "bridge/entry_guard.h"
#include "fault/fault.h"

namespace morva {
namespace {

EnumObject* as_member(PyObject* object) { return reinterpret_cast<EnumObject*>(object); }

template <const EnumClass& E, std::uint8_t Value>
Result<PyRef> canonical_member() {
  return make_member(E, Value);
}

template <const EnumClass& E>
PyObject* member_repr(PyObject* self) noexcept {
  return guard_object([self]() -> Result<PyRef> {
    Result<SharedRead> read = check_receiver(self, E.class_spec);
    if (!read) return fail(std::move(read.error()));
    const std::uint8_t value = as_member(self)->value;
    if (value >= E.texts.size()) [[unlikely]] fault("an enumeration member holds no member's value");
    std::string_view text = E.texts[value];
    return text_object(text);
  });
}

// The int of each member value, made on the first int() of a member with
// that value and kept: the host's own small ints (immortal). Threads may race
// the first int(); each stores the same object.
std::array<std::atomic<PyObject*>, kMostMembers> member_ints{};

// The integer form through check_receiver and its errors. Kept apart from
// the common case below, so that case needs no stack frame.
template <const EnumClass& E>
[[gnu::noinline]] PyObject* checked_member_int(PyObject* self) noexcept {
  return guard_object([self]() -> Result<PyRef> {
    Result<SharedRead> read = check_receiver(self, E.class_spec);
    if (!read) return fail(std::move(read.error()));
    const std::uint8_t value = as_member(self)->value;
    PyRef number = certain(PyLong_FromLongLong(value));
    PyObject* kept = nullptr;
    if (value < kMostMembers &&
        member_ints[value].compare_exchange_strong(kept, number.get(), std::memory_order_acq_rel)) {
      Py_INCREF(number.get());  // kept for the life of the process
    }
    return number;
  });
}

// The integer form. Its common case, like the comparison's below, reads the
// read counter instead of taking and releasing a shared read: both read one
// immutable byte, so a read refused while exclusive use is marked is the
// whole of what a shared read would add, and its two locked instructions
// would be a third of a comparison's time. Anything else (the first int() of
// a value, native code handing another object, exclusive use marked) takes
// the checked path.
template <const EnumClass& E>
PyObject* member_int(PyObject* self) noexcept {
  if (Py_IS_TYPE(self, E.class_spec.cell->type.load(std::memory_order_relaxed)) &&
      shared_read_available(self, E.class_spec.basic_size)) [[likely]] {
    const std::uint8_t value = as_member(self)->value;
    if (value < kMostMembers) [[likely]] {
      if (PyObject* number = member_ints[value].load(std::memory_order_acquire)) [[likely]] {
        return Py_NewRef(number);
      }
    }
  }
  return checked_member_int<E>(self);
}

PyObject* answer(bool result) noexcept { return Py_NewRef(result ? Py_True : Py_False); }

// Never raises: whatever cannot be compared is NotImplemented, and errors met
// on the way are discarded. Only == and != have answers. The receiver check
// reads the counter, as int() does (above).
template <const EnumClass& E>
PyObject* member_compare(PyObject* self, PyObject* other, int op) noexcept {
  if (!PyObject_TypeCheck(self, get_class_object(E.class_spec)) ||
      !shared_read_available(self, E.class_spec.basic_size) || op < Py_LT || op > Py_GE) [[unlikely]] {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const bool equality = op == Py_EQ || op == Py_NE;
  const std::uint8_t value = as_member(self)->value;
  long long number;
  if (PyLong_CheckExact(other) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(other))) {
    number = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(other));
  } else if (PyObject_TypeCheck(other, Py_TYPE(self))) {
    if (!equality) Py_RETURN_NOTIMPLEMENTED;
    return answer((as_member(other)->value == value) == (op == Py_EQ));
  } else {
    // int subclasses, bool, larger ints and any object with __index__.
    number = PyLong_AsLongLong(other);
    if (number == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
  }
  if (!equality || number < PY_SSIZE_T_MIN || number > PY_SSIZE_T_MAX) Py_RETURN_NOTIMPLEMENTED;
  return answer((number == value) == (op == Py_EQ));
}

template <const EnumClass& E, typename Enum, std::size_t... Value>
std::array<ClassItem, sizeof...(Value) + 3> member_items(std::index_sequence<Value...>) {
  return {
      ClassItem::class_attribute(kMemberNames<Enum>[Value].data(),
                                 &canonical_member<E, static_cast<std::uint8_t>(Value)>)...,
      ClassItem::slot_function(Py_tp_repr, &member_repr<E>),
      ClassItem::slot_function(Py_nb_int, &member_int<E>),
      ClassItem::slot_function(Py_tp_richcompare, &member_compare<E>),
  };
}

// "<Class>.<Member>" of every member, built from the names at compile time:
// the bytes of all texts in one array, then a view of each.
template <typename Enum>
constexpr std::size_t texts_size() {
  std::size_t size = 0;
  for (std::string_view member : kMemberNames<Enum>) size += kEnumName<Enum>.size() + 1 + member.size();
  return size;
}

template <typename Enum>
inline constexpr auto kTextBytes = [] {
  std::array<char, texts_size<Enum>()> bytes{};
  std::size_t at = 0;
  for (std::string_view member : kMemberNames<Enum>) {
    for (char c : kEnumName<Enum>) bytes[at++] = c;
    bytes[at++] = '.';
    for (char c : member) bytes[at++] = c;
  }
  return bytes;
}();

template <typename Enum>
inline constexpr auto kTexts = [] {
  std::array<std::string_view, kMemberCount<Enum>> texts{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::size_t size = kEnumName<Enum>.size() + 1 + kMemberNames<Enum>[i].size();
    texts[i] = std::string_view(kTextBytes<Enum>.data() + at, size);
    at += size;
  }
  return texts;
}();

static_assert(kTexts<OrderStatus>[2] == "OrderStatus.PartialFilled");

// One enumeration's class items and class cell.
template <const EnumClass& E, typename Enum>
struct EnumParts {
  std::array<ClassItem, kMemberCount<Enum> + 3> items =
      member_items<E, Enum>(std::make_index_sequence<kMemberCount<Enum>>{});
  ClassCell cell;
};

template <typename Enum>
EnumParts<EnumClassOf<Enum>::value, Enum> parts;

}  // namespace

// Every name's view ends in a NUL.
template <typename Enum>
constinit const EnumClass EnumClassOf<Enum>::value =
    EnumClass{ClassSpec{kEnumName<Enum>.data(), EnumDescription<Enum>::doc, sizeof(EnumObject),
                        parts<Enum>.items, &dealloc_with<nullptr>, &parts<Enum>.cell},
              kTexts<Enum>};

#define MORVA_DETAIL_INSTANTIATE(Name, ...) template struct EnumClassOf<Name>;
MORVA_ENUMERATIONS(MORVA_DETAIL_INSTANTIATE)
#undef MORVA_DETAIL_INSTANTIATE

Result<PyRef> make_member(const EnumClass& enumeration, std::uint8_t value) {
  PyTypeObject* type = get_class_object(enumeration.class_spec);
  PyRef member = PyRef::steal(new_enum_object(type, value));
  if (!member) return fail(fetch_python_error());
  return member;
}

}  // namespace morva
