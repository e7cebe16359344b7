// Capture of the current thread's stack as bare frame addresses, and their
// rendering as text. Capturing is cheap (no symbol look-up); names are
// resolved only when the text is built. Pure C++: no Python.h.
#pragma once

#include <string>
#include <vector>

namespace morva {

class StackTrace {
 public:
  // Walks the calling thread's stack, leaving out the `skip` innermost frames
  // beyond this function itself. At most 64 frames are kept.
  static StackTrace capture(int skip = 0);

  bool empty() const noexcept { return frames_.empty(); }

  // One line per frame, "  <index>: <function>", then
  //   "             at <file>:<line>"            where debug information has it,
  //   "             at <object file>+<offset>"   when `with_addresses` is set.
  // Names come from the symbol tables, hidden functions included, and are
  // demangled; a frame with no known name shows "<unknown>".
  std::string render(bool with_addresses) const;

 private:
  std::vector<void*> frames_;
};

}  // namespace morva
