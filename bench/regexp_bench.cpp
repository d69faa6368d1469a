// Micro-benchmark of TRegexp::FindIn on 148-byte lines, the line length of the content scan,
// beside the step-capped backtracking reference matcher on the same lines.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "ReferenceRegexp.h"
#include "regexp/TRegexp.h"

namespace {

constexpr std::size_t kLineLength = 148;
constexpr std::size_t kReferenceSteps = 1000000;

// Lines of text-like bytes: words and punctuation without digits or "x", the last
// byte a space standing for the line feed, as the content scan hands them over.
std::vector<std::string> TextLines() {
  static const char* const kWords[] = {"the",    "search", "file",  "window", "drive", "list",
                                       "return", "static", "const", "int",    "char",  "while",
                                       "for",    "if",     "else",  "break",  "case",  "void",
                                       "struct", "=",      "(",     ");",     "{",     "}"};
  std::mt19937 random(42);
  std::vector<std::string> lines;
  for (int i = 0; i < 256; ++i) {
    std::string line;
    while (line.size() < kLineLength - 1) {
      line += kWords[random() % std::size(kWords)];
      line += ' ';
    }
    line.resize(kLineLength - 1);
    line += ' ';
    lines.push_back(line);
  }
  return lines;
}

// Lines on which backtracking explodes: only "a", then with an "x" or a "b" in front of the
// closing space, which gets past the required-literal check and leaves the work to the matcher.
std::vector<std::string> AllA() {
  return {std::string(kLineLength - 1, 'a') + ' '};
}
std::vector<std::string> AllAThenX() {
  return {std::string(kLineLength - 2, 'a') + "x "};
}
std::vector<std::string> AllAThenB() {
  return {std::string(kLineLength - 2, 'a') + "b "};
}

void FindIn(benchmark::State& state, const char* pattern, std::vector<std::string> lines) {
  trovix::TRegexp regexp(pattern);
  if (regexp.TakeStatus() != trovix::RegexpOk) state.SkipWithError("pattern did not compile");
  std::size_t next = 0;
  std::size_t matched = 0;
  for (auto _ : state) {
    const trovix::Position found = regexp.FindIn(lines[next]);
    benchmark::DoNotOptimize(found);
    matched += found != trovix::NoMatch;
    next = (next + 1) % lines.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["matched"] = benchmark::Counter(static_cast<double>(matched) / state.iterations());
}

void Reference(benchmark::State& state, const char* pattern, std::vector<std::string> lines) {
  trovix::TRegexp regexp(pattern);
  if (regexp.TakeStatus() != trovix::RegexpOk) state.SkipWithError("pattern did not compile");
  std::size_t next = 0;
  std::size_t unfinished = 0;
  for (auto _ : state) {
    const auto answer =
        trovix::testing::ReferenceFindIn(regexp.Program(), lines[next], 0, kReferenceSteps);
    benchmark::DoNotOptimize(answer);
    unfinished += !answer.finished;
    next = (next + 1) % lines.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["capped"] =
      benchmark::Counter(static_cast<double>(unfinished) / state.iterations());
}

#define TROVIX_LINE_BENCH(name, pattern, lines)                                    \
  BENCHMARK_CAPTURE(FindIn, name, pattern, lines())->Unit(benchmark::kNanosecond); \
  BENCHMARK_CAPTURE(Reference, name, pattern, lines())->Unit(benchmark::kNanosecond)

TROVIX_LINE_BENCH(literal, "while", TextLines);
TROVIX_LINE_BENCH(literal_absent, "needle", TextLines);
TROVIX_LINE_BENCH(class_plus, "[0-9]+", TextLines);
TROVIX_LINE_BENCH(dot_star_x, ".*x", TextLines);
TROVIX_LINE_BENCH(dot_star_8_x, ".*.*.*.*.*.*.*.*x", AllA);
TROVIX_LINE_BENCH(dot_star_8_x_at_end, ".*.*.*.*.*.*.*.*x", AllAThenX);
TROVIX_LINE_BENCH(a_star_9_b, "a*a*a*a*a*a*a*a*a*b", AllA);
TROVIX_LINE_BENCH(a_star_9_b_at_end, "a*a*a*a*a*a*a*a*a*b", AllAThenB);
TROVIX_LINE_BENCH(class_star_5_digit, "[a-z]*[a-z]*[a-z]*[a-z]*[a-z]*[0-9]", AllA);

}  // namespace

BENCHMARK_MAIN();
