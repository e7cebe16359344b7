// Joining texts into one string: the size is summed first, so the result is
// allocated once and each part copied once into it, with no chain of
// temporaries. Error messages are built with it. Pure C++.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace morva {

inline std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) text.append(part);
  return text;
}

}  // namespace morva
