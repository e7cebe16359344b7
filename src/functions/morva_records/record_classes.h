// The record classes as morva_records' functions find them: through the
// record API, which checks each class (and the layout version) before first
// use. Needs the interpreter lock.
#pragma once

#include <morva/record_api.h>

#include <optional>
#include <tuple>
#include <utility>

#include "bridge/python_error.h"

namespace morva::records {

// The record class of each description, checked as the record API checks it.
template <typename Fields>
inline PyTypeObject* class_of() {
  return record_api_detail::record_class<RecordObjectOf<Fields>>(
      RecordDescription<Fields>::name.data());
}

// Calls visit.template operator()<Fields>() for the record class that `type`
// is, and gives its result; nullopt when `type` is no record class.
template <typename Visit>
Result<std::optional<PyRef>> visit_record_class(PyTypeObject* type, Visit&& visit) {
  std::optional<Result<PyRef>> visited;
  std::optional<PythonError> error;
  [&]<typename... Fields>(std::tuple<Fields...>) {
    ([&]<typename F>() {
      if (visited || error) return;
      PyTypeObject* candidate = class_of<F>();
      if (candidate == nullptr) {
        error = fetch_python_error();
      } else if (candidate == type) {
        visited = visit.template operator()<F>();
      }
    }.template operator()<Fields>(), ...);
  }(AllRecordFields{});
  if (error) return fail(std::move(*error));
  if (!visited) return std::optional<PyRef>();
  if (!*visited) return fail(std::move(visited->error()));
  return std::optional<PyRef>(std::move(**visited));
}

}  // namespace morva::records
