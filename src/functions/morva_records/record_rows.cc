// rows(records, /, *fields, record=None, instants="datetime"): the named
// fields of each record of one class, a record at a time, for strategy loops
// that read several fields per bar:
//
//   for t, c, h, l in rows(candles, "open_time", "close", "high", "low"): ...
//
// One field gives its values themselves; several give tuples, as
// operator.attrgetter does. Each value converts exactly as the attribute
// read does (instants as datetimes in UTC), or, with instants="ms" or "ns",
// an instant as an int of milliseconds or nanoseconds since the epoch, as its
// read shows it (a leap second as second 59 and its fraction). One native
// step reads every field of a record under one shared read of it.
//
// The records: a list or a tuple, read an item at a time (a list as the
// interpreter's own list iterator reads it, so another thread may change it
// meanwhile), or any other iterable, through its iterator. Their class is
// `record`, else the first record's; field names are checked against it
// when rows() is called, and a record of another class met later is a
// TypeError naming its position.
//
// getter(record, /, *fields, instants="datetime") reads the same way, one
// record a call, for a record handed over singly (a callback's bar):
//   close_high = getter(Candle, "close", "high"); c, h = close_high(bar)
//
// The classes they make, Rows and Getter, are rows_and_getter_classes.cc's.
#include <Python.h>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/arguments.h"
#include "bridge/entry_guard.h"
#include "bridge/interpreter.h"
#include "core/text_concat.h"
#include "functions/morva_records/functions.h"
#include "functions/morva_records/rows_and_getter_classes.h"

namespace morva {
namespace {

constexpr std::string_view kRowsKeywords[] = {"record", "instants"};

Result<InstantForm> instant_form(std::string_view function, PyObject* value) {
  if (value == nullptr) return InstantForm::kDatetime;
  constexpr std::pair<std::string_view, InstantForm> kForms[] = {
      {"datetime", InstantForm::kDatetime},
      {"ms", InstantForm::kMilliseconds},
      {"ns", InstantForm::kNanoseconds}};
  if (PyUnicode_Check(value)) {
    const std::string_view given = utf8_view(value).value_or(std::string_view());
    for (const auto& [name, form] : kForms) {
      if (name == given) return form;
    }
  }
  PyRef shown = PyRef::steal(PyObject_Repr(value));
  if (!shown) return fail(fetch_python_error());
  return fail(PyExc_ValueError,
              concat({function, ": instants must be 'datetime', 'ms' or 'ns', not ",
                      render_object(shown.get())}));
}

// How many fields: at least one, at most kMostFields.
Result<void> check_count(std::string_view function, Py_ssize_t count) {
  if (count == 0) {
    return fail(PyExc_TypeError, concat({function, " needs at least one field name"}));
  }
  if (count > static_cast<Py_ssize_t>(kMostFields)) {
    return fail(PyExc_TypeError, concat({function, " reads at most ", std::to_string(kMostFields),
                                         " fields a row, not ", std::to_string(count)}));
  }
  return {};
}

Result<PyRef> rows(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 2> options{};
  if (Result<void> bound = bind_arguments(
          ParameterTable{"rows", kRowsKeywords, /*keyword_only=*/true, /*optional=*/2},
          args + nargs, 0, kwnames, options.data());
      !bound) {
    return fail(std::move(bound.error()));
  }
  if (nargs < 1) {
    return fail(PyExc_TypeError, "rows() missing 1 required positional argument: 'records'");
  }
  const Py_ssize_t count = nargs - 1;
  if (Result<void> checked = check_count("rows()", count); !checked) return fail(std::move(checked.error()));
  Result<InstantForm> form = instant_form("rows()", options[1]);
  if (!form) return fail(std::move(form.error()));
  return new_rows(args[0], options[0], args + 1, count, *form);
}

PyObject* rows_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) noexcept {
  return guard_object([&] { return rows(args, nargs, kwnames); });
}

constexpr std::string_view kGetterKeywords[] = {"instants"};

Result<PyRef> getter(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, 1> options{};
  if (Result<void> bound = bind_arguments(
          ParameterTable{"getter", kGetterKeywords, /*keyword_only=*/true, /*optional=*/1},
          args + nargs, 0, kwnames, options.data());
      !bound) {
    return fail(std::move(bound.error()));
  }
  if (nargs < 1) {
    return fail(PyExc_TypeError, "getter() missing 1 required positional argument: 'record'");
  }
  const Py_ssize_t count = nargs - 1;
  if (Result<void> checked = check_count("getter()", count); !checked) return fail(std::move(checked.error()));
  Result<InstantForm> form = instant_form("getter()", options[0]);
  if (!form) return fail(std::move(form.error()));
  return new_getter(args[0], args + 1, count, *form);
}

PyObject* getter_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                       PyObject* kwnames) noexcept {
  return guard_object([&] { return getter(args, nargs, kwnames); });
}

PyMethodDef methods[] = {
    {"rows", host_function(rows_entry), kFastKeywords,
     "rows(records, /, *fields, record=None, instants='datetime')\n--\n\n"
     "An iterator over the named fields of each record (all of one class), for loops that "
     "read several fields a bar: one field gives its values, several give tuples, as "
     "operator.attrgetter does. Values convert as the attributes read them; "
     "instants='ms' or 'ns' gives instants as ints since the epoch instead of datetimes. "
     "`record` names the class, which is otherwise the first record's."},
    {"getter", host_function(getter_entry), kFastKeywords,
     "getter(record, /, *fields, instants='datetime')\n--\n\n"
     "A callable that reads the named fields of one record of class `record` a call, as "
     "rows() reads each row: for a record handed over singly, as a callback's bar is."},
};

}  // namespace

std::span<PyMethodDef> record_rows_methods() { return methods; }

}  // namespace morva
