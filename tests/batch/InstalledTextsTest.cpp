// The texts installed beside the programs keep up with them: the manual pages and the shell
// completions know every option that --help shows, and bash offers exactly those.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace {

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

std::string Source(const std::string& path) {
  std::ifstream in(std::string(TROVIX_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The options of a --help text: the words beginning with "-" in the option column of the
// lines that begin with blanks and a "-".
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == 0 || first == std::string::npos || line[first] != '-') continue;
    // The column ends where two blanks part it from the description.
    std::istringstream words(line.substr(first, line.find("  ", first) - first));
    for (std::string word; words >> word;) {
      if (word.back() == ',') word.pop_back();
      if (word[0] == '-') options.insert(word);
    }
  }
  return options;
}

// How a manual page source writes an option: its hyphens escaped.
std::string InRoff(const std::string& option) {
  std::string text;
  for (char c : option) text += c == '-' ? std::string("\\-") : std::string(1, c);
  return text;
}

TEST(InstalledTexts, ManualPagesNameEveryOption) {
  const struct {
    const char* binary;
    const char* page;
  } programs[] = {{TROVIX_SEARCH_BINARY, "packaging/man/trovix-search.1"},
                  {TROVIX_WINDOW_BINARY, "packaging/man/trovix.1"}};
  for (const auto& program : programs) {
    const std::set<std::string> options =
        HelpOptions(Output(std::string(program.binary) + " --help"));
    EXPECT_GE(options.size(), 4u) << program.binary;
    const std::string page = Source(program.page);
    for (const std::string& option : options) {
      EXPECT_NE(page.find(InRoff(option)), std::string::npos) << option << " in " << program.page;
    }
  }
}

TEST(InstalledTexts, CompletionsOfferEveryOption) {
  const std::set<std::string> options =
      HelpOptions(Output(std::string(TROVIX_SEARCH_BINARY) + " --help"));
  EXPECT_GE(options.size(), 15u);

  // bash completes "-" to these options and "--", the end of the options.
  const std::string offered = Output(
      "bash --norc --noprofile -c 'source \"$0\"; COMP_WORDS=(trovix-search -); COMP_CWORD=1; "
      "_trovix_search; printf \"%s\\n\" \"${COMPREPLY[@]}\"' " TROVIX_SOURCE_DIR
      "/packaging/completions/trovix-search.bash");
  std::set<std::string> bash;
  std::istringstream words(offered);
  for (std::string word; words >> word;) bash.insert(word);
  std::set<std::string> expected = options;
  expected.insert("--");
  EXPECT_EQ(bash, expected) << offered;

  // zsh and fish name them in their own forms.
  const std::string zsh = Source("packaging/completions/_trovix-search");
  const std::string fish = Source("packaging/completions/trovix-search.fish");
  for (const std::string& option : options) {
    const bool isLong = option.compare(0, 2, "--") == 0;
    EXPECT_NE(zsh.find(isLong ? option : "{" + option), std::string::npos) << option;
    const std::string fishForm = isLong ? "-l " + option.substr(2) : "-s " + option.substr(1);
    EXPECT_NE(fish.find(fishForm), std::string::npos) << option;
  }
}

}  // namespace
