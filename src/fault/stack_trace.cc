#include "fault/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>

#if MORVA_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace morva {
namespace {

constexpr int kMaxFrames = 64;

void append_hex(std::string& out, std::uintptr_t value) {
  char buffer[2 + 16];  // "0x" and at most 16 hexadecimal digits
  buffer[0] = '0';
  buffer[1] = 'x';
  auto [end, ec] = std::to_chars(buffer + 2, buffer + sizeof buffer, value, 16);
  (void)ec;
  out.append(buffer, end);
}

std::string demangled(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && readable != nullptr ? readable : name;
  std::free(readable);
  return out;
}

// What is known of one frame: the function's name and, where debug
// information exists, the source line of the call.
struct FrameInfo {
  std::string name;
  std::string location;  // "file:line", or empty
};

#if MORVA_HAVE_LIBBACKTRACE

void ignore_error(void*, const char*, int) {}

// libbacktrace reads the symbol table and DWARF of the executable and of every
// loaded shared object, hidden symbols included, which dladdr cannot see. Its
// state is made once and kept: it is meant to live as long as the process.
backtrace_state* debug_state() {
  static backtrace_state* const state =
      backtrace_create_state(nullptr, /*threaded=*/1, ignore_error, nullptr);
  return state;
}

void resolve(std::uintptr_t pc, FrameInfo& frame) {
  backtrace_state* state = debug_state();
  if (state == nullptr) return;
  // Source lines come innermost inlined function first; the last function
  // named is the frame's own.
  struct Lines {
    FrameInfo& frame;
    std::string outermost;
  } lines{frame, {}};
  backtrace_pcinfo(
      state, pc,
      [](void* data, std::uintptr_t, const char* file, int line, const char* function) {
        auto& found = *static_cast<Lines*>(data);
        if (file != nullptr && found.frame.location.empty()) {
          found.frame.location = std::string(file) + ":" + std::to_string(line);
        }
        if (function != nullptr) found.outermost = function;
        return 0;
      },
      ignore_error, &lines);
  backtrace_syminfo(
      state, pc,
      [](void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
        if (symbol != nullptr) static_cast<FrameInfo*>(data)->name = demangled(symbol);
      },
      ignore_error, &frame);
  if (frame.name.empty() && !lines.outermost.empty()) frame.name = demangled(lines.outermost.c_str());
}

#else

void resolve(std::uintptr_t, FrameInfo&) {}

#endif

}  // namespace

StackTrace StackTrace::capture(int skip) {
  void* buffer[kMaxFrames];
  int count = backtrace(buffer, kMaxFrames);
  StackTrace trace;
  int first = 1 + skip;  // leave out capture() itself
  if (count > first) trace.frames_.assign(buffer + first, buffer + count);
  return trace;
}

std::string StackTrace::render(bool with_addresses) const {
  std::string out;
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    // Return addresses point after the call; look up the call itself.
    auto call = reinterpret_cast<std::uintptr_t>(frames_[i]) - 1;
    FrameInfo frame;
    resolve(call, frame);
    Dl_info info{};
    bool found = dladdr(reinterpret_cast<void*>(call), &info) != 0;
    if (frame.name.empty() && found && info.dli_sname != nullptr) {
      frame.name = demangled(info.dli_sname);
    }

    char index[24];
    auto [end, ec] = std::to_chars(index, index + sizeof index, i);
    (void)ec;
    out.append(end - index < 4 ? 4 - (end - index) : 0, ' ');
    out.append(index, end);
    out += ": ";
    out += frame.name.empty() ? "<unknown>" : frame.name;
    out += '\n';
    if (!frame.location.empty()) {
      out += "             at ";
      out += frame.location;
      out += '\n';
    }
    if (with_addresses) {
      out += "             at ";
      if (found && info.dli_fname != nullptr) {
        out += info.dli_fname;
        out += '+';
        append_hex(out, reinterpret_cast<std::uintptr_t>(frames_[i]) -
                            reinterpret_cast<std::uintptr_t>(info.dli_fbase));
      } else {
        append_hex(out, reinterpret_cast<std::uintptr_t>(frames_[i]));
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace morva
