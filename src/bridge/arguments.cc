/*
 * Binds a host fastcall argument vector to the parameter slots of a ParameterTable, converts
 * single arguments to internal types, and builds TypeError texts worded like the host's own.
 * bind_arguments first copies positional arguments, then matches each keyword name by its UTF-8
 * bytes to a parameter or, in **fields mode, to a record field, and finally checks that the
 * required parameters are filled. The first failure returns at once through fail. The cold helpers
 * build their texts only on that failure path. The As* converters tell a legitimate -1 result from
 * an error by checking for a pending exception.
 */
#include "bridge/arguments.h"

#include <string>
#include <string_view>

#include "core/text_concat.h"

namespace morva {
namespace {

std::string call_name(const ParameterTable& table) {
  return std::string(table.function) + "()";
}

// How many parameters may be given by position.
std::size_t positional_count(const ParameterTable& table) {
  // With keyword_only set, only the first positional_only names may be positional. For example, 3
  // names with positional_only 1 gives 1; without the flag, the same table gives 3.
  return table.keyword_only ? table.positional_only : table.names.size();
}

[[gnu::cold]] PythonError too_many_positional(const ParameterTable& table,
                                              Py_ssize_t given) {
  // For example, a table of 2 names given 3 arguments reads "f() takes 2 positional arguments but
  // 3 were given".
  return PythonError::with_text(
      PyExc_TypeError, call_name(table) + " takes " +
                           std::to_string(positional_count(table)) +
                           (table.singular_for_one && positional_count(table) == 1
                                ? " positional argument but "
                                : " positional arguments but ") +
                           std::to_string(given) + " " +
                           (given == 1 ? "was" : "were") + " given");
}

[[gnu::cold]] PythonError multiple_values(const ParameterTable& table, std::size_t index) {
  return PythonError::with_text(PyExc_TypeError,
                                concat({call_name(table), " got multiple values for argument '",
                                        table.names[index], "'"}));
}

[[gnu::cold]] PythonError unexpected_keyword(const ParameterTable& table, PyObject* name) {
  std::string text =
      call_name(table) + " got an unexpected keyword argument '" + render_object(name) + "'";
  if (!table.record.empty()) text += concat({": ", table.record, " has no such field"});
  return PythonError::with_text(PyExc_TypeError, std::move(text));
}

[[gnu::cold]] PythonError positional_as_keyword(const ParameterTable& table, std::size_t index) {
  return PythonError::with_text(
      PyExc_TypeError, concat({call_name(table),
                               " got some positional-only arguments passed as keyword "
                               "arguments: '",
                               table.names[index], "'"}));
}

// The first required parameter left out.
std::size_t listed_from(const ParameterTable& table, PyObject* const* slots) {
  // The result is names.size() when every slot is filled.
  std::size_t first = 0;
  while (first < table.names.size() && slots[first] != nullptr) ++first;
  return first;
}

[[gnu::cold]] PythonError missing_arguments(const ParameterTable& table,
                                            PyObject* const* slots) {
  // Only the leading required slots are counted, so an optional parameter left out never shows in
  // the message.
  const std::size_t required = table.names.size() - table.optional;
  std::size_t missing = 0;
  for (std::size_t i = 0; i < required; ++i) missing += slots[i] == nullptr;
  std::string list;
  std::size_t listed = 0;
  for (std::size_t i = 0; i < required; ++i) {
    if (slots[i] != nullptr) continue;
    // For three missing names a, b and c the list reads "'a', 'b', and 'c'". For two it reads "'a'
    // and 'b'", since the comma is added only when more than 2 are missing.
    if (listed > 0) {
      if (missing > 2) list += ",";
      list += listed + 1 == missing ? " and " : " ";
    }
    list += "'";
    list += table.names[i];
    list += "'";
    ++listed;
  }
  // The wording is keyword-only when the first left-out parameter lies at or after
  // positional_only.
  const bool keyword = table.keyword_only && listed_from(table, slots) >= table.positional_only;
  return PythonError::with_text(
      PyExc_TypeError, call_name(table) + " missing " + std::to_string(missing) +
                           (keyword ? " required keyword-only " : " required positional ") +
                           (missing == 1 ? "argument" : "arguments") + ": " + list);
}

}  // namespace

Result<void> bind_arguments(const ParameterTable& table, PyObject* const* args,
                            Py_ssize_t nargs, PyObject* kwnames, PyObject** slots,
                            PyObject** field_slots) {
  const auto count = static_cast<Py_ssize_t>(table.names.size());
  const auto positional = static_cast<Py_ssize_t>(positional_count(table));
  // Only the first `positional` arguments are copied, so `slots` is never written past its
  // parameter count, even when too many arguments were given.
  if (args != nullptr) {
    for (Py_ssize_t i = 0; i < nargs && i < positional; ++i) slots[i] = args[i];
  }
  if (nargs > positional) return fail(too_many_positional(table, nargs));

  // Read once: the calls below could change the table as far as the
  // compiler knows, and each keyword would read it again.
  const std::span<const std::string_view> names = table.names;
  const std::size_t positional_only = table.positional_only;
  Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
    if (utf8 == nullptr) {
      PyErr_Clear();  // a name with lone surrogates matches no parameter
      return fail(unexpected_keyword(table, name));
    }
    const std::string_view given(utf8, static_cast<std::size_t>(size));
    // Keywords usually come in parameter order: look where this one would
    // be first, then everywhere.
    auto expected = static_cast<std::size_t>(nargs + k);
    // For example, with one positional argument the first keyword (k = 0) is tried at index 1. If
    // that name does not match, the scan restarts at 0.
    std::size_t index = expected < names.size() && names[expected] == given
                            ? expected
                            : 0;
    while (index < names.size() && names[index] != given) ++index;
    if (index == names.size()) [[unlikely]] {
      // **fields: a field of the record, in the same way.
      std::size_t field = 0;
      while (field < table.fields.size() && table.fields[field] != given) ++field;
      if (field == table.fields.size()) return fail(unexpected_keyword(table, name));
      // Keyword values follow the positional ones in args, so keyword k is found at nargs + k.
      field_slots[field] = args[nargs + k];
      continue;
    }
    // A parameter in the positional-only range rejects a keyword even when its slot is still
    // empty.
    if (index < positional_only) [[unlikely]] return fail(positional_as_keyword(table, index));
    if (slots[index] != nullptr) [[unlikely]] return fail(multiple_values(table, index));
    slots[index] = args[nargs + k];
  }

  // Slots below nargs were filled by position, so only those from nargs up to the last required
  // one need checking.
  const auto required = count - static_cast<Py_ssize_t>(table.optional);
  if (nargs < required) {
    for (Py_ssize_t i = nargs; i < required; ++i) {
      if (slots[i] == nullptr) return fail(missing_arguments(table, slots));
    }
  }
  return {};
}

Result<double> AsFloat64::convert(PyObject* object) {
  // An exact float is read directly, without going through the host's number protocol.
  if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
  double value = PyFloat_AsDouble(object);
  // -1.0 is also a valid result; only a pending exception marks a failure.
  if (value == -1.0) {
    if (std::optional<PythonError> error = take_python_error()) return fail(std::move(*error));
  }
  return value;
}

Result<std::uint32_t> AsUInt32::convert(PyObject* object) {
  unsigned long long value;
  if (PyLong_Check(object)) {
    value = PyLong_AsUnsignedLongLong(object);
  } else {
    // __index__ gives a new reference that PyRef owns. When it fails, its pending exception
    // becomes the error.
    PyRef index = PyRef::steal(PyNumber_Index(object));
    if (!index) return fail(fetch_python_error());
    value = PyLong_AsUnsignedLongLong(index.get());
  }
  // The value 2**64-1 and the error marker are the same number, so the pending exception decides
  // which one this is.
  if (value == static_cast<unsigned long long>(-1)) {
    if (std::optional<PythonError> error = take_python_error()) return fail(std::move(*error));
  }
  // For example, 2**32 shifts to 1 and fails here. The value 2**32-1 shifts to 0 and passes.
  if (value >> 32 != 0) {
    return fail(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  return static_cast<std::uint32_t>(value);
}

Result<std::int64_t> AsInt64::convert(PyObject* object) {
  if (PyLong_CheckExact(object)) [[likely]] {
    // Faster than PyLong_AsLongLong for ints of several digits; an overflow
    // goes through PyLong_AsLongLong below for the host's own error.
    int overflow = 0;
    long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    // On overflow, and for int subclasses or __index__ objects, control falls through to
    // PyLong_AsLongLong.
    if (overflow == 0) return static_cast<std::int64_t>(value);
  }
  long long value = PyLong_AsLongLong(object);
  if (value == -1) {
    if (std::optional<PythonError> error = take_python_error()) return fail(std::move(*error));
  }
  return static_cast<std::int64_t>(value);
}

std::unexpected<PythonError> AsText::mismatch(PyObject* object) {
  return fail(PythonError::type_mismatch(object, "PyString"));
}

std::unexpected<PythonError> AsBytes::mismatch(PyObject* object) {
  return fail(PythonError::type_mismatch(object, "PyBytes"));
}

PythonError name_argument_error(PythonError error, std::string_view name) {
  // Any error whose type is not exactly TypeError passes through with its original type and text.
  if (!error.has_exact_type(PyExc_TypeError)) return error;
  // The text is read before `error` is moved into an exception below.
  std::string text = concat({"argument '", name, "': ", error.text()});
  PyRef original = std::move(error).into_exception();
  // The cause is a new reference, or null when none was set.
  PyRef cause = PyRef::steal(PyException_GetCause(original.get()));
  PyRef renamed = std::move(PythonError::with_text(PyExc_TypeError, std::move(text)))
                      .into_exception();
  // Setting the cause, even to none, also sets __suppress_context__, so an
  // exception being handled when the call failed is not shown as context.
  PyException_SetCause(renamed.get(), cause.release());
  return PythonError::from_exception(std::move(renamed));
}

}  // namespace morva
