// The engine's block scan against the plain one-line-at-a-time scan on generated files: the
// same lines must match and show the same excerpts, however the file's bytes are laid out
// and however its reads are cut.
#include <random>
#include <string>
#include <vector>

#include "ScanTestFixture.h"

namespace trovix::testing {
namespace {

// Pieces the files are made of: what the patterns below look for, in both cases, with line
// ends, NULs and carriage returns inside and around them.
const std::vector<std::string>& Pieces() {
  static const std::vector<std::string> pieces = {
      "struct stat",
      "STRUCT Stat",
      std::string("struct\0stat", 11),
      "struct\nstat",
      "stat",
      "ab",
      "AB",
      "a b",
      std::string("a\0b", 3),
      "x12x34",
      "0X1Fx2",
      "c\rd",
      "\r\n",
      "\n",
      "\n",
      "\r",
      " ",
      "  ",
      std::string(1, '\0'),
      "zq",
      "ZQ",
      "\xE9",
      "\xC9",
      "y x",
      "y\nx",
      "b\n",
      "b\r\n",
  };
  return pieces;
}

// Line lengths around the 148 boundary and its multiples, short lines, and long runs.
std::size_t RunLength(std::mt19937& rng) {
  static const std::size_t lengths[] = {0,   1,   2,   50,  51,  145, 146, 147,  148, 149,
                                        150, 294, 295, 296, 297, 298, 444, 1000, 5000};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(lengths) - 1);
  return lengths[pick(rng)];
}

std::string Generate(std::mt19937& rng, std::size_t size) {
  static const std::string filler = "abcdestxyz0123456789 ABST\t.-";
  std::uniform_int_distribution<std::size_t> piece(0, Pieces().size() - 1);
  std::uniform_int_distribution<std::size_t> letter(0, filler.size() - 1);
  std::uniform_int_distribution<int> kind(0, 3);
  std::string text;
  while (text.size() < size) {
    if (kind(rng) == 0) {
      const std::size_t n = RunLength(rng);
      for (std::size_t i = 0; i < n; ++i) text += filler[letter(rng)];
    } else {
      text += Pieces()[piece(rng)];
    }
  }
  if (kind(rng) == 0) text += '\n';
  return text;
}

struct PatternCase {
  const char* text;
  bool fold;  // compiled folded when the scan folds, as a search compiles it
};

const PatternCase kPatterns[] = {
    {"struct stat", true},
    {"stat", true},
    {"a b", true},
    {" ", true},
    {"b ", true},
    {"b $", true},
    {"[0-9]+x[0-9]+", true},
    {"x", true},
    {"^ab", true},
    {"ab$", true},
    {"\\r ", true},
    {".", true},
    {"c.d", true},
    {"zq", true},
    {"y x", true},
    {"\xE9", true},
    {"\\n", true},
    {"a\\x00b", true},
    {"[0-9]+x", true},
    {"a+b", true},
    {"[^a-z]st", true},
    {"t[ \\t]s", true},
    {"s.a", true},
    {"[\xE9]", true},  // also admits "i", which shares its class bit
    {"[]a]", true},
    {"sta?t", true},
    {"s *t", true},
    // Capitals under folding match nothing once the lines are folded.
    {"ST", false},
    {"Stat", false},
    {"[A-Z]b", false},
};

void Compare(ScanTest& t, const std::string& content, const std::string& where) {
  t.file->content = content;
  for (const PatternCase& p : kPatterns) {
    for (bool ignoreCase : {true, false}) {
      t.Compile(p.text, ignoreCase, p.fold);
      for (bool display : {true, false}) {
        const ScanOutcome expected = ReferenceScan(content, *t.engine.Pattern, ignoreCase, display);
        const ScanOutcome actual = t.Scan(ignoreCase, display);
        ASSERT_EQ(actual, expected) << where << " pattern " << p.text << " ignoreCase "
                                    << ignoreCase << " display " << display;
      }
    }
  }
}

TEST_F(ScanTest, BlockScanAgreesWithLineScanOnSmallFiles) {
  std::mt19937 rng(1);
  for (int seed = 0; seed < 60; ++seed) {
    std::uniform_int_distribution<std::size_t> size(0, 3000);
    const std::string content = Generate(rng, size(rng));
    for (std::size_t chunk : {0, 1, 149}) {
      file->readChunk = chunk;
      Compare(*this, content, "file " + std::to_string(seed) + " chunk " + std::to_string(chunk));
      if (HasFatalFailure()) return;
    }
  }
}

// Files over several read blocks, with the patterns planted around the block sizes a scan may
// use, so that lines and literals straddle blocks.
TEST_F(ScanTest, BlockScanAgreesWithLineScanOnLargeFiles) {
  std::mt19937 rng(2);
  for (int seed = 0; seed < 4; ++seed) {
    std::string content = Generate(rng, 700000);
    for (std::size_t block = 64 * 1024; block + 16 < content.size(); block += 64 * 1024) {
      for (std::size_t back : {1, 5, 11, 148}) {
        const std::string& piece = Pieces()[(block + back) % Pieces().size()];
        content.replace(block - back, piece.size(), piece);
      }
    }
    for (std::size_t chunk : {0, 4093}) {
      file->readChunk = chunk;
      Compare(*this, content, "large " + std::to_string(seed) + " chunk " + std::to_string(chunk));
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace trovix::testing
