#include "types/records.h"

#include <array>
#include <cstddef>
#include <type_traits>

#include "bridge/entry_guard.h"
#include "bridge/stored_values.h"
#include "types/enumerations.h"

namespace morva {
namespace {

// The Python value of one stored field; a member as a new member of the
// module's own class.
template <typename Stored>
Result<PyRef> value_of(const Stored& stored) {
  PyObject* value = stored_value(stored, []<typename Enum>(Enum member) -> PyObject* {
    Result<PyRef> made = make_member(enum_class<Enum>(), static_cast<std::uint8_t>(member));
    if (!made) [[unlikely]] {
      raise_python_error(std::move(made.error()));
      return nullptr;
    }
    return made->release();
  });
  if (value == nullptr) [[unlikely]] return fail(fetch_python_error());
  return PyRef::steal(value);
}

// The getter of field I of the record that `Fields` describes. The host's
// descriptor has already checked that `self` is an instance of the class.
template <typename Fields, std::size_t I>
PyObject* read_field(PyObject* self, void*) noexcept {
  using Layout = RecordObjectOf<Fields>;
  return guard_object([self]() -> Result<PyRef> {
    // Reading an instant can warn, and a warning runs Python code that may
    // drop the caller's last reference. Locals end in reverse order, so the
    // strong reference, taken first, outlives the shared read.
    PyRef hold = PyRef::borrow(self);
    Result<SharedRead> read = take_shared_read(self, sizeof(Layout));
    if (!read) [[unlikely]] return fail(std::move(read.error()));
    return value_of(stored_field<I>(*reinterpret_cast<const Layout*>(self)));
  });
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
const ClassSpec RecordClass<Fields>::spec = RecordParts<Fields>::class_spec();

#define MORVA_DETAIL_RECORD_CLASS(Name, name) template struct RecordClass<Name##Fields>;
MORVA_RECORDS(MORVA_DETAIL_RECORD_CLASS)
#undef MORVA_DETAIL_RECORD_CLASS

}  // namespace morva
