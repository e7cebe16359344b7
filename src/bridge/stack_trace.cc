#include "bridge/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <charconv>
#include <cstdlib>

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

void append_symbol(std::string& out, const char* mangled) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  out += status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
}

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
    void* address = static_cast<char*>(frames_[i]) - 1;
    Dl_info info{};
    bool found = dladdr(address, &info) != 0;
    char index[24];
    auto [end, ec] = std::to_chars(index, index + sizeof index, i);
    (void)ec;
    out.append(end - index < 4 ? 4 - (end - index) : 0, ' ');
    out.append(index, end);
    out += ": ";
    if (found && info.dli_sname != nullptr) {
      append_symbol(out, info.dli_sname);
    } else {
      out += "<unknown>";
    }
    out += '\n';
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
