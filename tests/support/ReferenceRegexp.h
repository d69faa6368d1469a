// A plain recursive backtracking matcher over a compiled TRegexp program, written to follow the
// matching rules word for word; tests compare the real matcher with it. Its work is capped.
#pragma once

#include <cstddef>
#include <string_view>

#include "regexp/TRegexp.h"

namespace trovix::testing {

struct ReferenceAnswer {
  bool finished;      // false when the step cap was reached before an answer
  Position position;  // the leftmost match, or NoMatch
};

// Searches `subject` from `start` with the program of a regexp that compiled, taking at most
// `stepCap` token tests.
ReferenceAnswer ReferenceFindIn(const unsigned char* program, std::string_view subject,
                                Position start, std::size_t stepCap);

}  // namespace trovix::testing
