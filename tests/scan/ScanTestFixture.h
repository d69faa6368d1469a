// The engine on an in-memory drive c with one file, f.txt, whose content each test sets;
// `Scan` runs the content scan on it as a running search would.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeFileSystem.h"
#include "HeadlessForm.h"
#include "ReferenceScan.h"
#include "platform/dos/AsciiCase.h"

namespace trovix::testing {

struct FakeDrive {
  FakeFileSystem fs;
};

class ScanTest : public ::testing::Test, public FakeDrive, public HeadlessForm {
 public:
  ScanTest() : HeadlessForm(fs) {
    fs.AddDrive('c');
    file = &fs.File('c', "", "f.txt");
  }

  // Compiles `text` as a search compiles it: folded when `ignoreCase` is set and `foldText`
  // is left on.
  void Compile(const std::string& text, bool ignoreCase, bool foldText = true) {
    std::string compiled = text;
    if (ignoreCase && foldText) LowerInPlace(compiled);
    engine.Pattern = std::make_unique<TRegexp>(compiled.c_str());
  }

  // Scans f.txt for the compiled pattern with the options given; the list starts empty.
  ScanOutcome Scan(bool ignoreCase, bool displayFoundText) {
    list.ClearList();
    engine.IgnoreCase = ignoreCase;
    engine.DisplayFoundText = displayFoundText;
    engine.ListFull = 0;
    engine.SearchState = SearchStateValue::Searching;
    ScanOutcome out;
    out.found = engine.ScanFile("c:\\f.txt", 0);
    for (int i = 0; i < list.Count(); ++i) out.entries.push_back(list.GetString(i));
    return out;
  }

  ScanOutcome ScanFor(const std::string& text, bool ignoreCase = true, bool display = true) {
    Compile(text, ignoreCase);
    return Scan(ignoreCase, display);
  }

  FakeFileSystem::Node* file = nullptr;
};

}  // namespace trovix::testing
