// The form's controls without a display, wired to a search engine over a given file
// system: what every engine-level test drives.
#pragma once

#include "engine/PathStore.h"
#include "engine/SearchEngine.h"
#include "platform/headless/Headless.h"

namespace trovix::testing {

struct HeadlessForm {
  explicit HeadlessForm(FileSystem& fileSystem, std::size_t listCapacity = std::size_t(-1))
      : list(listCapacity),
        engine({fileSpec, searchText, drives, list, status, window, window, fileSystem, paths}) {}

  HeadlessEdit fileSpec, searchText;
  HeadlessList drives;
  HeadlessResultList list;
  HeadlessStatusBar status;
  HeadlessWindow window;
  PathStore paths;
  SearchEngine engine;
};

}  // namespace trovix::testing
