// The Arrow PyCapsule interface as from_arrow() (arrow_columns.cc) and
// RecordColumns (record_columns_class.cc) use it: the names of its capsules,
// and reprs cut short for their messages.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>

#include "bridge/python_error.h"

namespace morva {

inline constexpr char kSchemaCapsule[] = "arrow_schema";
inline constexpr char kArrayCapsule[] = "arrow_array";
inline constexpr char kStreamCapsule[] = "arrow_array_stream";

// A repr for a message, cut after kShownBytes bytes (on a character's first
// byte: a repr is UTF-8) with "..." after it: a megabyte of a wrong value
// makes no better message than its start.
inline std::string shown_repr(PyObject* repr) {
  constexpr std::size_t kShownBytes = 60;
  std::string text = render_object(repr);
  if (text.size() > kShownBytes) {
    std::size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    text += "...";
  }
  return text;
}

}  // namespace morva
