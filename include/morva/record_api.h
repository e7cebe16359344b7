// morva's record API: native code (a market-data adapter, an order gateway)
// creates Pair, Candle, Order and Position records to hand to Python.
//
// Header-only, C++20 or later, compiled against the same CPython as morva.
// The wheel installs it with a CMake package: link the target
// morva::record_api (find_package(morva CONFIG), with
// -Dmorva_DIR="$(python -m morva_records --cmake-dir)"), or put
// `python -m morva_records --include-dir` on the include path.
//
// Every function needs the interpreter lock. Each takes every field of its
// record and returns a new reference, or nullptr with a Python exception set:
//   ValueError  a text that is not valid UTF-8, an enumeration value out of
//               range, an instant outside the UtcInstant ranges;
//   ImportError the installed morva lays records out in another version than
//               this header (kRecordLayoutVersion): rebuild against it;
//   TypeError   morva.<Record> is not morva's record class;
//   MemoryError or the import's error otherwise.
// Texts are copied; the views need live only for the call. The classes are
// read from the morva module (imported on first use) and kept for the life of
// the process, once the layout version has been checked; nothing is written
// before.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "morva/enum_values.h"
#include "morva/record_fields.h"
#include "morva/record_layout.h"
#include "morva/utc_instant.h"
#include "morva/utf8_validation.h"

namespace morva {

// One function per record of the list in record_fields.h:
//   PyObject* new_pair(const PairFields& fields);
//   PyObject* new_candle(const CandleFields& fields);
//   PyObject* new_order(const OrderFields& fields);
//   PyObject* new_position(const PositionFields& fields);
// and new_record(fields), the same chosen by the type of `fields`, for
// generic code.
template <typename Fields>
  requires kIsRecordFields<Fields>
PyObject* new_record(const Fields& fields);

// The class object of an enumeration (a borrowed reference, kept for the
// life of the process), or nullptr with a Python exception set.
template <typename Enum>
PyTypeObject* enumeration_class();

// ---------------------------------------------------------------------------
// Implementation.

namespace record_api_detail {

// Owns a new reference for the span of one creation.
class Owned {
 public:
  explicit Owned(PyObject* object) noexcept : object_(object) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Py_XDECREF(object_); }
  PyObject* get() const noexcept { return object_; }
  PyObject* release() noexcept {
    PyObject* object = object_;
    object_ = nullptr;
    return object;
  }

 private:
  PyObject* object_;
};

inline std::nullptr_t fail(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  return nullptr;
}

// Whether the installed morva lays records out as `Version`, the version
// this header was compiled with. The installed version is read from the
// state of morva's native module, morva_records._native, where Python code
// cannot rebind it (RECORD_LAYOUT_VERSION, the attribute, only shows it).
// Asked until it matches once; a mismatch is ImportError, every time. The
// answer is kept per version: native modules built with default visibility
// share the statics of inline functions across the process, and two of them
// built against different headers must not share one answer.
template <long Version>
struct LayoutCheck {
  static inline std::atomic<bool> matched{false};

  static bool passed() {
    return matched.load(std::memory_order_acquire) || ask();
  }

  [[gnu::cold, gnu::noinline]] static bool ask() {
    static_assert(std::string_view("morva_records._native") == kNativeModuleName);
    Owned module(PyImport_ImportModule("morva_records._native"));
    if (module.get() == nullptr) return false;
    // A module made from its C definition, not one put in its place.
    PyModuleDef* definition = PyModule_Check(module.get()) ? PyModule_GetDef(module.get()) : nullptr;
    if (definition == nullptr || definition->m_name == nullptr ||
        std::string_view(definition->m_name) != kNativeModuleName ||
        definition->m_size != static_cast<Py_ssize_t>(sizeof(NativeModuleState))) {
      PyErr_Clear();
      fail(PyExc_ImportError, std::string(kNativeModuleName) + " is not morva's native module");
      return false;
    }
    const long installed =
        static_cast<const NativeModuleState*>(PyModule_GetState(module.get()))->layout_version;
    if (installed != Version) {
      std::string message =
          "this native module was compiled against morva's record layout version ";
      message += std::to_string(Version);
      message += ", but the installed morva lays records out as version ";
      message += std::to_string(installed);
      message += ": rebuild it against the installed headers (python -m morva_records "
                 "--cmake-dir)";
      fail(PyExc_ImportError, message);
      return false;
    }
    matched.store(true, std::memory_order_release);
    return true;
  }
};

// morva's class `name`, checked to be the module's own: a class built in C
// as "builtins.<name>" with the layout this header knows. Python code cannot
// make such a class, so a rebound module attribute is refused. `Tag` keys the
// cache: one class per tag, found once and kept for the process's life.
template <typename Tag, typename Layout>
struct ClassCache {
  static inline std::atomic<PyTypeObject*> cached{nullptr};

  [[gnu::cold, gnu::noinline]] static PyTypeObject* find(const char* name, const char* what) {
    Owned module(PyImport_ImportModule("morva"));
    if (module.get() == nullptr) return nullptr;
    Owned found(PyObject_GetAttrString(module.get(), name));
    if (found.get() == nullptr) return nullptr;
    auto* type = reinterpret_cast<PyTypeObject*>(found.get());
    if (!PyType_Check(found.get()) || type->tp_name != "builtins." + std::string(name) ||
        type->tp_basicsize != static_cast<Py_ssize_t>(sizeof(Layout)) || type->tp_itemsize != 0 ||
        (type->tp_flags & Py_TPFLAGS_BASETYPE) != 0) {
      return fail(PyExc_TypeError, "morva." + std::string(name) + " is not morva's " + what);
    }
    PyTypeObject* expected = nullptr;
    if (cached.compare_exchange_strong(expected, type)) {
      found.release();  // the cache keeps this reference for the process's life
      return type;
    }
    return expected;
  }
};

// The layout version is checked first, every time: the cache of a class may
// have been filled by another native module, built against other headers.
template <typename Tag, typename Layout>
PyTypeObject* checked_class(const char* name, const char* what) {
  if (!LayoutCheck<kRecordLayoutVersion>::passed()) [[unlikely]] return nullptr;
  if (PyTypeObject* type = ClassCache<Tag, Layout>::cached.load(std::memory_order_acquire))
      [[likely]] {
    return type;
  }
  return ClassCache<Tag, Layout>::find(name, what);
}

template <typename Layout>
PyTypeObject* record_class(const char* name) {
  return checked_class<Layout, Layout>(name, "record class");
}

// A new, zeroed record with its read counter at 0.
template <typename Layout>
Layout* allocate(const char* name) {
  PyTypeObject* type = record_class<Layout>(name);
  if (type == nullptr) return nullptr;
  return new_counted_object<Layout>(type);
}

// Sets the ValueError "<record>.<field> <why>" and gives false.
[[gnu::cold, gnu::noinline]] inline bool refuse(std::string_view record, std::string_view field,
                                                const std::string& why) {
  std::string message(record);
  message += '.';
  message += field;
  message += ' ';
  message += why;
  fail(PyExc_ValueError, message);
  return false;
}

// Stores one field's value as the record keeps it, once its kind's check
// (FieldTraits) says a record may hold it; false with a ValueError (or
// MemoryError) set otherwise.
inline bool store(RecordText& field, std::string_view text, std::string_view record,
                  std::string_view name) {
  if (FieldRefusal refused = FieldTraits<std::string_view>::check(text)) [[unlikely]] {
    return refuse(record, name, *refused);
  }
  if (text.empty()) return true;
  auto* bytes = static_cast<char*>(PyMem_Malloc(text.size()));
  if (bytes == nullptr) {
    PyErr_NoMemory();
    return false;
  }
  std::memcpy(bytes, text.data(), text.size());
  field = RecordText{bytes, static_cast<Py_ssize_t>(text.size())};
  return true;
}

template <typename Enum>
  requires std::is_enum_v<Enum>
bool store(Enum& field, Enum value, std::string_view record, std::string_view name) {
  if (FieldRefusal refused = FieldTraits<Enum>::check(value)) [[unlikely]] {
    return refuse(record, name, *refused);
  }
  field = value;
  return true;
}

// Inline always: bulk creation (a column of Unix times) spends much of a
// record here, and a call would add a tenth to it.
[[gnu::always_inline]] inline bool store(UtcInstant& field, const InstantValue& value,
                                         std::string_view record, std::string_view name) {
  if (const std::optional<UtcInstant> instant = FieldTraits<InstantValue>::instant(value))
      [[likely]] {
    field = *instant;
    return true;
  }
  return refuse(record, name, *FieldTraits<InstantValue>::check(value));
}

template <typename Number>
  requires std::is_same_v<Number, double> || std::is_same_v<Number, std::int64_t> ||
           std::is_same_v<Number, std::int32_t>
bool store(Number& field, Number value, std::string_view, std::string_view) {
  field = value;  // every value of a number field is one a record may hold
  return true;
}

// Any other value: the overloads above are more specialised, so this one is
// chosen only for a kind that none of them handles.
template <typename Stored, typename Value>
bool store(Stored&, const Value&, std::string_view, std::string_view) {
  static_assert(kUnhandledKind<Value>, "store() (record_api.h): handle the field kind");
  return false;
}

// A record of the class that `Fields` describes, every field stored in
// declared order; the first field a record cannot hold ends it.
template <typename Fields>
PyObject* new_record_of(const Fields& fields) {
  using Layout = RecordObjectOf<Fields>;
  constexpr std::string_view record = RecordDescription<Fields>::name;
  Owned owner(reinterpret_cast<PyObject*>(allocate<Layout>(record.data())));
  if (owner.get() == nullptr) return nullptr;
  auto& stored = *reinterpret_cast<Layout*>(owner.get());
  const bool complete = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (store(stored_field<I>(stored), fields.*(kField<Fields, I>.member), record,
                  kField<Fields, I>.name) &&
            ...);
  }(std::make_index_sequence<kFieldCount<Fields>>{});
  return complete ? owner.release() : nullptr;
}

}  // namespace record_api_detail

template <typename Fields>
  requires kIsRecordFields<Fields>
PyObject* new_record(const Fields& fields) {
  return record_api_detail::new_record_of(fields);
}

#define MORVA_DETAIL_NEW_RECORD(Name, name)                    \
  inline PyObject* new_##name(const Name##Fields& fields) {    \
    return record_api_detail::new_record_of(fields);          \
  }
MORVA_RECORDS(MORVA_DETAIL_NEW_RECORD)
#undef MORVA_DETAIL_NEW_RECORD

// For a native module built on the record API, which needs no GIL: on a
// free-threaded build, declares that the module needs none either (the
// single-phase way) and gives it back; on failure releases it and gives null
// with the error set. Elsewhere gives `module` back as it is.
//   PyMODINIT_FUNC PyInit_engine(void) { return morva::without_gil(PyModule_Create(&def)); }
inline PyObject* without_gil(PyObject* module) noexcept {
#ifdef Py_GIL_DISABLED
  if (module != nullptr && PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
#endif
  return module;
}

template <typename Enum>
PyTypeObject* enumeration_class() {
  return record_api_detail::checked_class<Enum, EnumObject>(kEnumName<Enum>.data(),
                                                             "enumeration class");
}

}  // namespace morva
