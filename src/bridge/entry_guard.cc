#include "bridge/entry_guard.h"

#include <exception>
#include <string>

#include "fault/fault.h"

namespace morva {

void escaped_exception() noexcept {
  std::string message = "a C++ exception escaped into the interpreter";
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& exception) {
    message += ": ";
    message += exception.what();
  } catch (...) {
  }
  fault(message);
}

}  // namespace morva
