#include "types/records.h"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <type_traits>

#include "bridge/entry_guard.h"
#include "bridge/stored_values.h"
#include "types/enumerations.h"

namespace morva {
namespace {

// A member as a new member of the module's own class: a new reference, or
// null with the error set.
template <typename Enum>
PyObject* new_member(Enum member) noexcept {
  PyObject* made = nullptr;
  guard_void([&] {
    Result<PyRef> value = make_member(enum_class<Enum>(), static_cast<std::uint8_t>(member));
    if (!value) [[unlikely]] return raise_python_error(std::move(value.error()));
    made = value->release();
  });
  return made;
}

[[gnu::cold, gnu::noinline]] PyObject* already_mutably_borrowed() noexcept {
  PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
  return nullptr;
}

// Field I's value under a shared read of `self`.
template <typename Layout, std::size_t I>
PyObject* read_value(PyObject* self) noexcept {
  std::optional<SharedRead> read = SharedRead::take(read_counter_of(self, sizeof(Layout)));
  if (!read) [[unlikely]] return already_mutably_borrowed();
  return stored_value(stored_field<I>(*reinterpret_cast<const Layout*>(self)),
                      [](auto member) { return new_member(member); });
}

// The getter of field I of the record that `Fields` describes. The host's
// descriptor has already checked that `self` is an instance of the class.
// This is the commonest call of all: no Result, no guard on the number path.
template <typename Fields, std::size_t I>
PyObject* read_field(PyObject* self, void*) noexcept {
  using Layout = RecordObjectOf<Fields>;
  using Stored = std::remove_cvref_t<decltype(stored_field<I>(std::declval<Layout&>()))>;
  if constexpr (std::is_enum_v<Stored> || std::is_same_v<Stored, UtcInstant>) {
    // Reading an instant can warn, and making a member can run the
    // collector: Python code that may drop the caller's last reference.
    // Locals end in reverse order, so this strong reference, taken first,
    // outlives the shared read.
    PyRef hold = PyRef::borrow(self);
    return read_value<Layout, I>(self);
  } else if constexpr (std::is_same_v<Stored, double> || std::is_same_v<Stored, std::int64_t> ||
                       std::is_same_v<Stored, std::int32_t> ||
                       std::is_same_v<Stored, RecordText>) {
    return read_value<Layout, I>(self);  // a number or a text: no Python code runs
  } else {
    static_assert(kUnhandledKind<Stored>, "read_field (records.cc): handle the field kind");
  }
}

// Releases the texts a record owns.
template <typename Fields>
void clean_record(PyObject* self) noexcept {
  auto& record = *reinterpret_cast<RecordObjectOf<Fields>*>(self);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto release = []<typename Stored>(Stored& stored) {
      if constexpr (std::is_same_v<Stored, RecordText>) {
        PyMem_Free(stored.bytes);
        stored = RecordText{nullptr, 0};
      } else if constexpr (!std::is_enum_v<Stored> && !std::is_same_v<Stored, double> &&
                           !std::is_same_v<Stored, std::int64_t> &&
                           !std::is_same_v<Stored, std::int32_t> &&
                           !std::is_same_v<Stored, UtcInstant>) {
        // The others own nothing; a new kind may.
        static_assert(kUnhandledKind<Stored>, "clean_record (records.cc): handle the field kind");
      }
    };
    (release(stored_field<I>(record)), ...);
  }(std::make_index_sequence<kFieldCount<Fields>>{});
}

// A record class's items (one read-only attribute per field, named and
// documented as its description says) and its class cell.
template <typename Fields>
struct RecordParts {
  static constexpr auto items = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ClassItem, sizeof...(I)>{ClassItem::read_only(
        kField<Fields, I>.name.data(), &read_field<Fields, I>, kField<Fields, I>.doc.data())...};
  }(std::make_index_sequence<kFieldCount<Fields>>{});
  static inline ClassCell cell;

  static constexpr ClassSpec class_spec() {
    using Description = RecordDescription<Fields>;
    return ClassSpec{Description::name.data(), Description::doc.data(),
                     sizeof(RecordObjectOf<Fields>), items, &dealloc_with<clean_record<Fields>>,
                     &cell};
  }
};

}  // namespace

template <typename Fields>
const ClassSpec RecordClass<Fields>::definition = RecordParts<Fields>::class_spec();

#define MORVA_DETAIL_RECORD_CLASS(Name, name) template struct RecordClass<Name##Fields>;
MORVA_RECORDS(MORVA_DETAIL_RECORD_CLASS)
#undef MORVA_DETAIL_RECORD_CLASS

}  // namespace morva
