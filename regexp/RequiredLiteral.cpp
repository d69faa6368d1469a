// The required literal: the literal of the program's required window, as bytes.
#include "regexp/RequiredLiteral.h"

#include "regexp/RequiredWindow.h"

namespace trovix {

std::string RequiredLiteral(const TRegexp& regexp) {
  const RequiredWindow window = FindRequiredWindow(regexp.Program());
  std::string literal;
  for (std::size_t i = 0; i < window.literalSize; ++i) {
    literal += static_cast<char>(window.sets[window.literalBegin + i].Only());
  }
  return literal;
}

}  // namespace trovix
