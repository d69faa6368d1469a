// The longest byte string that every match of a compiled search text contains contiguously,
// used to reject lines cheaply before running the matcher on them.
#pragma once

#include <string>

#include "regexp/TRegexp.h"

namespace trovix {

// For a TRegexp whose status was RegexpOk: a string that occurs in every subject in which
// FindIn finds a match (at or after the match position), or "" when no such string is known.
std::string RequiredLiteral(const TRegexp& regexp);

}  // namespace trovix
