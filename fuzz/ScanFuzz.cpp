// libFuzzer target for the content scan: the engine's block scan must list the same lines,
// with the same excerpts, as the line-at-a-time reference scan, whatever the file's bytes,
// the pattern, the options and the sizes its reads come in.
//
// Input: a flags byte (bit 0 IgnoreCase, bit 1 DisplayFoundText, bit 2 the search text left
// unfolded), a byte L and L bytes of search text (at most 49 used), a byte K and K
// little-endian 16-bit read sizes (at most 8), a byte R, and the rest is the file's content,
// repeated R % 64 + 1 times so that lines and literals cross the scan's read blocks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FakeFileSystem.h"
#include "HeadlessForm.h"
#include "ReferenceScan.h"
#include "platform/dos/AsciiCase.h"

namespace {

using trovix::testing::FakeFileSystem;
using trovix::testing::HeadlessForm;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  bool Byte(std::uint8_t& out) {
    if (at >= size) return false;
    out = data[at++];
    return true;
  }
};

struct Harness {
  FakeFileSystem fs;
  FakeFileSystem::Node* file;
  HeadlessForm form{fs};

  Harness() {
    fs.AddDrive('c');
    file = &fs.File('c', "", "f.txt");
  }
};

[[noreturn]] void Fail(const std::string& text, const std::string& content) {
  std::fprintf(stderr,
               "scan_fuzz: block scan differs from the reference\n  pattern: %s\n  %zu bytes\n",
               text.c_str(), content.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness h;
  Input in{data, size};
  std::uint8_t flags = 0, length = 0, reads = 0, repeat = 0;
  if (!in.Byte(flags) || !in.Byte(length)) return 0;
  std::string text;
  for (std::size_t i = 0; i < length && i < 49; ++i) {
    std::uint8_t c = 0;
    if (!in.Byte(c)) return 0;
    if (c == 0) break;
    text += static_cast<char>(c);
  }
  if (!in.Byte(reads)) return 0;
  h.file->readSizes.clear();
  for (std::size_t i = 0; i < reads % 9u; ++i) {
    std::uint8_t lo = 0, hi = 0;
    if (!in.Byte(lo) || !in.Byte(hi)) return 0;
    h.file->readSizes.push_back(std::max<std::size_t>(1, lo | std::size_t(hi) << 8));
  }
  if (!in.Byte(repeat)) return 0;
  const std::string unit(reinterpret_cast<const char*>(data + in.at), size - in.at);
  std::string content;
  for (int i = 0; i <= repeat % 64; ++i) content += unit;

  const bool ignoreCase = (flags & 1) != 0;
  const bool display = (flags & 2) != 0;
  std::string compiled = text;
  if (ignoreCase && (flags & 4) == 0) trovix::LowerInPlace(compiled);
  auto pattern = std::make_unique<trovix::TRegexp>(compiled.c_str());
  if (pattern->TakeStatus() != trovix::RegexpOk) return 0;

  h.file->content = content;
  h.file->size = content.size();
  auto& engine = h.form.engine;
  h.form.list.ClearList();
  engine.Pattern = std::move(pattern);
  engine.IgnoreCase = ignoreCase;
  engine.DisplayFoundText = display;
  engine.ListFull = 0;
  engine.SearchState = trovix::SearchStateValue::Searching;
  trovix::testing::ScanOutcome actual;
  actual.found = engine.ScanFile("c:\\f.txt", 0);
  for (int i = 0; i < h.form.list.Count(); ++i) actual.entries.push_back(h.form.list.GetString(i));
  const trovix::testing::ScanOutcome expected =
      trovix::testing::ReferenceScan(content, *engine.Pattern, ignoreCase, display);
  engine.Pattern.reset();
  if (!(actual == expected)) Fail(compiled, content);
  return 0;
}
