// Records made from Python: morva_records.pair(), candle(), order(),
// position() and candles(), one function per record description, named as
// the record in lower case. Every argument is keyword-only, named as the
// field, and required; each converts by its field's kind (field_values.h).
// Every argument is converted before the record is made, and a list of
// records is made only once every record exists, so Python code never sees
// anything half-built.
#include <morva/record_api.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/entry_guard.h"
#include "core/record_names.h"
#include "core/text_concat.h"
#include "functions/morva_records/field_values.h"
#include "functions/morva_records/functions.h"

namespace morva {
namespace {

using records::convert_field;
using records::kFieldNames;

template <typename Fields>
Result<Fields> convert_fields(PyObject* const* slots) {
  Fields fields{};
  std::optional<PythonError> error;
  const bool converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (convert_field<Fields, I>(slots[I], fields, error) && ...);
  }(std::make_index_sequence<kFieldCount<Fields>>{});
  if (!converted) return fail(std::move(*error));
  return fields;
}

Result<PyRef> made_record(PyObject* record) {
  if (record == nullptr) [[unlikely]] return fail(fetch_python_error());
  return PyRef::steal(record);
}

// "(*, kind, code, ...)": every field, keyword-only.
template <typename Fields>
constexpr std::string keyword_signature() {
  std::string signature = "(*";
  for (std::string_view name : kFieldNames<Fields>) {
    signature += ", ";
    signature += name;
  }
  return signature + ")\n--\n\n";
}

template <typename Fields>
struct FactoryDoc {
  static constexpr std::string make() {
    return FactoryName<Fields>::make() + keyword_signature<Fields>() + "A new " +
           std::string(RecordDescription<Fields>::name) + " (" +
           std::string(RecordDescription<Fields>::doc) + ") holding these values.";
  }
};

template <typename Fields>
PyObject* create(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guard_object([&]() -> Result<PyRef> {
    static constexpr ParameterTable kTable{kStaticText<FactoryName<Fields>>.data(),
                                           kFieldNames<Fields>, /*keyword_only=*/true};
    std::array<PyObject*, kFieldCount<Fields>> slots{};
    Result<void> bound = bind_arguments(kTable, args, nargs, kwnames, slots.data());
    if (!bound) [[unlikely]] return fail(std::move(bound.error()));
    Result<Fields> fields = convert_fields<Fields>(slots.data());
    if (!fields) [[unlikely]] return fail(std::move(fields.error()));
    return made_record(new_record(*fields));
  });
}

template <typename Fields>
constexpr PyMethodDef factory_method() {
  return {kStaticText<FactoryName<Fields>>.data(), host_function(create<Fields>), kFastKeywords,
          kStaticText<FactoryDoc<Fields>>.data()};
}

// candles(): the first fields (kind, code and interval) once for all; every
// other argument a sequence, all of one length, whose items convert as the
// field's value.
constexpr std::size_t kSharedCandleFields = 3;
constexpr char kCandlesFunction[] = "candles";

struct CandlesDoc {
  static constexpr std::string make() {
    std::string shared;
    for (std::size_t i = 0; i < kSharedCandleFields; ++i) {
      shared += i == 0 ? "" : i + 1 == kSharedCandleFields ? " and " : ", ";
      shared += kFieldNames<CandleFields>[i];
    }
    return kCandlesFunction + keyword_signature<CandleFields>() + "A list of new Candles: " +
           shared + " are shared; every other argument is a sequence with one item per candle, "
           "all of one length.";
  }
};

Result<PyRef> create_candles(PyObject* const* slots) {
  constexpr std::size_t kCount = kFieldCount<CandleFields>;
  CandleFields fields{};
  std::optional<PythonError> error;
  const bool shared = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (convert_field<CandleFields, I>(slots[I], fields, error) && ...);
  }(std::make_index_sequence<kSharedCandleFields>{});
  if (!shared) return fail(std::move(*error));

  // Tuples: user code that runs during a conversion (a tzinfo's utcoffset)
  // cannot change them under the loop.
  std::array<PyRef, kCount> columns;
  Py_ssize_t length = -1;
  for (std::size_t i = kSharedCandleFields; i < kCount; ++i) {
    if (!PySequence_Check(slots[i]) || PyUnicode_Check(slots[i])) {
      return fail(records::name_field_error(records::wrong_type(slots[i], "a sequence").error(),
                                            RecordDescription<CandleFields>::name,
                                            kFieldNames<CandleFields>[i]));
    }
    columns[i] = PyRef::steal(PySequence_Tuple(slots[i]));
    if (!columns[i]) return fail(fetch_python_error());
    const Py_ssize_t size = PyTuple_GET_SIZE(columns[i].get());
    if (length < 0) {
      length = size;
    } else if (size != length) {
      return fail(PyExc_ValueError,
                  concat({"candles(): the sequences differ in length: ",
                          kFieldNames<CandleFields>[kSharedCandleFields], " has ",
                          std::to_string(length), " items, ", kFieldNames<CandleFields>[i],
                          " has ", std::to_string(size)}));
    }
  }

  // The candles are made into a vector that Python cannot reach: user code
  // runs between rows (a tzinfo's utcoffset(), or another thread once the
  // interpreter lock changes hands), and a list would be visible to it
  // through the cycle collector while half-filled. The list is made after
  // the last row and filled with no Python code in between.
  std::vector<PyRef> made;
  made.reserve(static_cast<std::size_t>(length));
  for (Py_ssize_t row = 0; row < length; ++row) {
    const bool converted = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (convert_field<CandleFields, I + kSharedCandleFields>(
                  PyTuple_GET_ITEM(columns[I + kSharedCandleFields].get(), row), fields, error,
                  row) &&
              ...);
    }(std::make_index_sequence<kCount - kSharedCandleFields>{});
    if (!converted) return fail(std::move(*error));
    Result<PyRef> candle = made_record(new_candle(fields));
    if (!candle) return fail(std::move(candle.error()));
    made.push_back(std::move(*candle));
  }
  PyRef candles = PyRef::steal(PyList_New(length));
  if (!candles) return fail(fetch_python_error());
  for (Py_ssize_t row = 0; row < length; ++row) {
    PyList_SET_ITEM(candles.get(), row, made[static_cast<std::size_t>(row)].release());
  }
  return candles;
}

PyObject* candles(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guard_object([&]() -> Result<PyRef> {
    std::array<PyObject*, kFieldCount<CandleFields>> slots{};
    Result<void> bound = bind_arguments(
        ParameterTable{kCandlesFunction, kFieldNames<CandleFields>, /*keyword_only=*/true},
        args, nargs, kwnames, slots.data());
    if (!bound) [[unlikely]] return fail(std::move(bound.error()));
    return create_candles(slots.data());
  });
}

// A factory per record, in the list's order, then candles().
auto methods = []<typename... All>(std::tuple<All...>*) {
  return std::array{factory_method<All>()...,
                    PyMethodDef{kCandlesFunction, host_function(candles), kFastKeywords,
                                kStaticText<CandlesDoc>.data()}};
}(static_cast<AllRecordFields*>(nullptr));

}  // namespace

std::span<PyMethodDef> record_factory_methods() { return methods; }

}  // namespace morva
