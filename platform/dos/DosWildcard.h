// DOS wildcard matching of one file name against one file pattern.
//
// The name and the pattern are each split at their last "." into a base and an extension
// (an empty extension when there is no "."). Each pattern part is matched against the name
// part of the same kind, position by position:
//   "?"   matches any one character, or nothing once the name part has ended;
//   "*"   matches the rest of the name part, whatever follows it in the pattern part;
//   other characters match themselves, ASCII letters in either case.
// After the pattern part has been used up, the name part must have ended too.
//
//   pattern     matches                         but not
//   *.*         every name, README included
//   *           README, NOTES.                  NOTES.TXT
//   FILE?.TXT   FILE.TXT, file1.txt             FILE12.TXT
//   A*B.TXT     ACC.TXT, AB.TXT                 ACC.DOC
//   *.H         stdio.h, .H                     stdio.hpp
//   ???         A, AB, ABC                      ABCD, A.B
#pragma once

#include <string_view>

namespace trovix {

bool MatchesDosPattern(std::string_view pattern, std::string_view name) noexcept;

}  // namespace trovix
