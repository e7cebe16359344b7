// PyRef: the one owner of a strong reference to a Python object.
//
// Move-only. A PyRef is made explicitly: `steal` adopts a reference the caller
// already owns (a new reference returned by the C API), `borrow` takes a new
// one on an object the caller only borrows. Dropping a PyRef releases its
// reference; `release` hands it back to the caller. All operations need the
// interpreter lock, like the objects they touch.
#pragma once

#include <Python.h>

#include <utility>

namespace morva {

class PyRef {
 public:
  constexpr PyRef() noexcept = default;
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}

  // The new reference is in place before the old one is released, so code the
  // release runs (a __del__) never sees this PyRef half-assigned.
  PyRef& operator=(PyRef&& other) noexcept {
    PyObject* old = std::exchange(object_, std::exchange(other.object_, nullptr));
    Py_XDECREF(old);
    return *this;
  }
  ~PyRef() { Py_XDECREF(object_); }

  // Adopts `object` (may be null, as a failed C API call returns).
  [[nodiscard]] static PyRef steal(PyObject* object) noexcept { return PyRef(object); }
  // Takes a new reference to `object` (may be null).
  [[nodiscard]] static PyRef borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return PyRef(object);
  }

  PyObject* get() const noexcept { return object_; }
  // Gives up ownership: the caller owns the returned reference.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit PyRef(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace morva
