// Argument binding for the module functions that take parameters.
//
// Each function has one static Signature: its name and its parameters, each
// with a conversion kind. `fastcall<kSignature, implementation>` is the host
// entry (METH_FASTCALL | METH_KEYWORDS): it binds the raw argument vector to
// the parameters, converts each bound argument in position order, then calls
// the typed implementation with the converted values. The first error ends
// the call. Every parameter is required and may be passed by position or by
// keyword; no function takes extra arguments. (bind_arguments also serves
// morva_records' functions, whose parameters are keyword-only.)
//
// The success path allocates nothing: slots are a stack array, keyword names
// are compared as UTF-8 bytes, and error texts are built only on failure.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>

#include "bridge/entry_guard.h"
#include "bridge/python_error.h"

namespace morva {

// The host's flags of every function that binds its own arguments.
inline constexpr int kFastKeywords = METH_FASTCALL | METH_KEYWORDS;

struct ParameterTable {
  const char* function;                      // ASCII, shown as "<function>()"
  std::span<const std::string_view> names;   // ASCII parameter names, in order
  // The first `positional_only` parameters are given by position only. Those
  // after them are keyword-only when `keyword_only` is set, else each may be
  // given either way.
  bool keyword_only = false;
  std::size_t optional = 0;                  // how many of the last may be left out
  std::size_t positional_only = 0;
  // **fields: keywords other than the parameters name the fields of a
  // record (`fields`, of the record `record`); any other keyword is an error
  // that says the record has no such field.
  std::span<const std::string_view> fields = {};
  std::string_view record = {};
  // "takes 1 positional argument", as Python words it; morva's own functions
  // keep "arguments" for one too.
  bool singular_for_one = false;
};

// Fills `slots` (one per parameter, all null on entry) with borrowed
// references; an optional parameter left out stays null. In **fields mode,
// fills `field_slots` (one per field, all null on entry) the same way.
// `args` may be null when `nargs` is 0; keyword values follow the
// positional ones in `args`, in the order of the `kwnames` tuple (or null).
Result<void> bind_arguments(const ParameterTable& table, PyObject* const* args,
                            Py_ssize_t nargs, PyObject* kwnames, PyObject** slots,
                            PyObject** field_slots = nullptr);

// Conversion kinds. Each names the internal type and converts one object.

// Any object the host can turn into a float; an exact float directly.
struct AsFloat64 {
  using Value = double;
  static Result<double> convert(PyObject* object);
};

// An int (bool included) or an object with __index__, within 0 to 2**32-1.
// The host's OverflowError covers negatives and values of 2**64 or more;
// values from 2**32 to 2**64-1 fail the narrowing with OverflowError
// "out of range integral type conversion attempted".
struct AsUInt32 {
  using Value = std::uint32_t;
  static Result<std::uint32_t> convert(PyObject* object);
};

// An int (bool included) or an object with __index__, within signed 64 bits.
struct AsInt64 {
  using Value = std::int64_t;
  static Result<std::int64_t> convert(PyObject* object);
};

// A str (or subclass) as a view of its own UTF-8 buffer, valid for the call.
// A str with lone surrogates fails with the host's UnicodeEncodeError.
struct AsText {
  using Value = std::string_view;
  static Result<std::string_view> convert(PyObject* object) {
    if (!PyUnicode_Check(object)) [[unlikely]] return mismatch(object);
    if (PyUnicode_IS_COMPACT_ASCII(object)) [[likely]] {
      // An ASCII str's characters are its UTF-8 bytes.
      return std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                              static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) [[unlikely]] return fail(fetch_python_error());
    return std::string_view(utf8, static_cast<std::size_t>(size));
  }

 private:
  [[gnu::cold]] static std::unexpected<PythonError> mismatch(PyObject* object);
};

// A bytes (or subclass) as a view of its buffer, valid for the call.
struct AsBytes {
  using Value = std::string_view;
  static Result<std::string_view> convert(PyObject* object) {
    if (!PyBytes_Check(object)) [[unlikely]] return mismatch(object);
    return std::string_view(PyBytes_AS_STRING(object),
                            static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
  }

 private:
  [[gnu::cold]] static std::unexpected<PythonError> mismatch(PyObject* object);
};

// Ties a conversion failure to its parameter: an error whose type is exactly
// TypeError becomes TypeError "argument '<name>': <its str()>" whose cause is
// the original's cause (usually none; setting it also suppresses the
// context); any other error passes unchanged.
[[gnu::cold]] PythonError name_argument_error(PythonError error, std::string_view name);

template <typename Kind>
Result<typename Kind::Value> convert_argument(PyObject* slot, std::string_view name) {
  Result<typename Kind::Value> value = Kind::convert(slot);
  if (!value) [[unlikely]] return fail(name_argument_error(std::move(value.error()), name));
  return value;
}

template <typename... Kinds>
struct Signature {
  const char* function;
  std::array<std::string_view, sizeof...(Kinds)> names;
};

namespace detail {

template <typename Sig>
struct Clinic;

template <typename... Kinds>
struct Clinic<Signature<Kinds...>> {
  static constexpr std::size_t kCount = sizeof...(Kinds);

  template <auto Implementation, std::size_t I = 0, typename... Done>
  static Result<PyRef> convert_then_call(const Signature<Kinds...>& signature,
                                         PyObject* const* slots, Done... done) {
    if constexpr (I == kCount) {
      return Implementation(done...);
    } else {
      using Kind = std::tuple_element_t<I, std::tuple<Kinds...>>;
      auto value = convert_argument<Kind>(slots[I], signature.names[I]);
      if (!value) return fail(std::move(value.error()));
      return convert_then_call<Implementation, I + 1>(signature, slots, done..., *value);
    }
  }

  template <const auto& signature, auto Implementation>
  static Result<PyRef> run(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Every argument by position: the vector is the slots.
    if (kwnames == nullptr && nargs == static_cast<Py_ssize_t>(kCount)) [[likely]] {
      return convert_then_call<Implementation>(signature, args);
    }
    // A constant: nothing of the table is built on each call.
    static constexpr ParameterTable kTable{signature.function, signature.names};
    std::array<PyObject*, kCount> slots{};
    Result<void> bound = bind_arguments(kTable, args, nargs, kwnames, slots.data());
    if (!bound) [[unlikely]] return fail(std::move(bound.error()));
    return convert_then_call<Implementation>(signature, slots.data());
  }
};

}  // namespace detail

// The host entry of a function with parameters. Never inlined: a shortcut's
// entry below calls it for the calls it passes on, and stays small itself.
template <const auto& kSignature, auto Implementation>
[[gnu::noinline]] PyObject* fastcall(PyObject* /*module*/, PyObject* const* args,
                                     Py_ssize_t nargs, PyObject* kwnames) noexcept {
  using Clinic = detail::Clinic<std::remove_cvref_t<decltype(kSignature)>>;
  return guard_object([&] {
    return Clinic::template run<kSignature, Implementation>(args, nargs, kwnames);
  });
}

// The host entry of a function with parameters and a shortcut. The shortcut
// sees the commonest call, every argument by position, before any binding:
// it answers with a new reference, or with nullptr when the host refused to
// make the result (its exception pending, as the bound path would leave it),
// or with nullopt to pass the call to the bound path. Where it answers, it
// must give exactly what the bound path gives. The caller holds the
// arguments for the whole call, so the shortcut may borrow them.
template <const auto& kSignature, auto Shortcut, auto Implementation>
PyObject* fastcall(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) noexcept {
  constexpr auto kCount = static_cast<Py_ssize_t>(kSignature.names.size());
  if (nargs == kCount && kwnames == nullptr) [[likely]] {
    if (std::optional<PyObject*> answered = Shortcut(args)) [[likely]] return *answered;
  }
  return fastcall<kSignature, Implementation>(module, args, nargs, kwnames);
}

// A typed entry as the host's PyCFunction, for a PyMethodDef; the flags
// beside it tell the host the entry's real signature.
template <typename Entry>
PyCFunction host_function(Entry* entry) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

// The host entry of a function without parameters (METH_NOARGS).
template <auto Implementation>
PyObject* noargs(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
  return guard_object([] { return Implementation(); });
}

}  // namespace morva
