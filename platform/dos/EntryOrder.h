// The order in which a directory's entries are delivered: by name with the ASCII letters
// compared as capitals, ties broken by the bytes, so that a listing is stable whatever
// order the host file system keeps.
#pragma once

#include <string_view>

namespace trovix {

// Whether `a` is delivered before `b`.
bool DeliveredBefore(std::string_view a, std::string_view b) noexcept;

}  // namespace trovix
