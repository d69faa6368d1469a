// trovix-search's options and exit statuses: what reaches the search, what is refused before
// any search, and what an unwritable list or closed standard descriptors give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BatchSupport.h"

namespace {

using namespace batch_test;

// Both halves use the same two matching files, one in the root and one in Sub, so whatever is
// missing from a list was held back by the option and not by the pattern.
TEST(Batch, OptionsReachTheSearch) {
  Tree tree;
  tree.File("a.txt");
  tree.Dir("Sub");
  tree.File("Sub/b.txt");
  const Result flat = RunTrovix({"--drives=c", "--no-subdirs", "*.TXT"}, {tree.Drive()});
  EXPECT_EQ(flat.status, 0);
  EXPECT_EQ(flat.out, std::string(kHeader) + "03/07/94  14:05:08  0\t\tC:\\A.TXT\r\n");

  // The capacity limits what is listed, not what is counted. A.TXT takes the single place,
  // SUB\B.TXT is still found, and so the summary says 2 while the list has one entry. A full list
  // is a notice and not a failure, hence status 0.
  const Result full = RunTrovix({"-d", "c", "--list-capacity", "1", "*.TXT"}, {tree.Drive()});
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.out, std::string(kHeader) + "03/07/94  14:05:08  0\t\tC:\\A.TXT\r\n");
  EXPECT_EQ(full.err,
            "Files List Notice: The files list box was filled to capacity.  Not all scanned "
            "files were listed\n"
            "Search complete...2 file(s) found in 0 second(s)\n");
}

TEST(Batch, DrivesAndTheirSelection) {
  Tree c, e;
  c.File("c.txt");
  e.File("e.txt");
  const std::vector<std::string> env{c.Drive(), "TROVIX_DRIVE_E=" + e.root()};
  const Result list = RunTrovix({"--drives-list"}, env);
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "[-c-]\t" + c.root() + "\n[-e-]\t" + e.root() + "\n");

  // The letters are given as "ec" but C's entry is expected first: the order of the search does
  // not follow the order in which the drives were typed.
  const Result both = RunTrovix({"-d", "ec", "*.TXT"}, env);
  EXPECT_EQ(both.out, std::string(kHeader) + "03/07/94  14:05:08  0\t\tC:\\C.TXT\r\n" +
                          "03/07/94  14:05:08  0\t\tE:\\E.TXT\r\n");
  const Result fixed = RunTrovix({"--all-fixed", "*.TXT"}, env);
  EXPECT_EQ(fixed.out, both.out);

  // The working directory is on no drive: nothing is selected by default.
  const Result none = RunTrovix({"*.TXT"}, env);
  // Unlike the usage errors below, which exit 2 with one line, a search without a drive exits 1
  // with a message box and an "aborted" summary.
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err,
            "Drives List Error: A search drive must be selected from the drives list box\n"
            "Search aborted...0 file(s) found in 0 second(s)\n");
}

TEST(Batch, UsageErrorsExitTwoWithOneLine) {
  Tree tree;
  // Several cases name no drive, which alone would give exit 1, so status 2 also shows that the
  // arguments are checked first. Some values sit right at a limit: 80 and 50 characters are one
  // too many, 0 and 17 lie on either side of the 1 to 16 jobs, and 9223372036854775808 is 2^63.
  // 18446744073709551617 is 2^64 + 1, which would wrap round to a harmless-looking 1 in 64-bit
  // arithmetic.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"-d", "x", "*.*"},
      {"--list-capacity", "many"},
      {"-d", "c", "--all-fixed"},
      {"-o", "/nonexistent-dir/list.vxl"},
      {"-o", ""},
      {"--output="},
      {"a.txt", "b.txt"},
      {"--text"},
      {"--no-subdirs=yes"},
      {"--version=1"},
      {"-x"},
      {std::string(80, 'F')},
      {"-t", std::string(50, 'x')},
      // A count is digits only, and at most 2^63 - 1.
      {"--list-capacity", "-1"},
      {"--list-capacity", "+1"},
      {"--list-capacity", " 1"},
      {"--list-capacity", "1 "},
      {"--list-capacity", ""},
      {"--list-capacity=9223372036854775808"},
      {"--list-capacity", "18446744073709551617"},
      {"--jobs", "0"},
      {"--jobs", "17"},
      {"-j", "many"},
  };
  for (const auto& args : cases) {
    const Result r = RunTrovix(args, {tree.Drive()});
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // Counting line feeds holds every message to a single line without fixing its wording. It also
    // catches a summary printed after the error.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(Batch, FieldsLongerThanTheFormHoldsAreRefusedNamingTheLimit) {
  Tree tree;
  // 75 letters and the 4 characters of ".TXT" make 79, the longest FILESPEC taken. The "F" put in
  // front of it further down makes the 80th.
  const std::string filespec79 = std::string(75, 'F') + ".TXT";
  const Result fits =
      RunTrovix({"-d", "c", "-t", std::string(49, 'x'), filespec79}, {tree.Drive()});
  // The tree is empty, so success here means only that both fields were accepted, and the output
  // is the bare header showing them uncut.
  EXPECT_EQ(fits.status, 0) << fits.err;
  EXPECT_EQ(fits.out, "Search File Spec: " + filespec79 + "\r\nSearch Text     : " +
                          std::string(49, 'x') + "\r\n\r\nFiles found:\r\n\r\n");

  const Result tooLong = RunTrovix({"-d", "c", "F" + filespec79}, {tree.Drive()});
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_EQ(tooLong.err, "trovix-search: FILESPEC is longer than 79 characters (see --help)\n");
  const Result text = RunTrovix({"-d", "c", "-t", std::string(50, 'x')}, {tree.Drive()});
  EXPECT_EQ(text.status, 2);
  EXPECT_EQ(text.err, "trovix-search: the search text is longer than 49 characters (see --help)\n");
}

TEST(Batch, OptionsTakeValuesAttachedAndComeInAnyOrder) {
  Tree tree;
  tree.File("a.txt", "some TEXT\n");
  tree.File("b.txt", "none\n");
  tree.File("-x.txt");
  const std::string expected =
      "Search File Spec: *.TXT\r\nSearch Text     : TEXT\r\n\r\nFiles found:\r\n\r\n"
      "03/07/94  14:05:08  10\t\tC:\\A.TXT\r\n";
  // Each spelling must give the same bytes. "TEXT" is written in the file as it is typed here, so
  // --case changes nothing, and a capacity of 1 is enough for the one match.
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"-dc", "-tTEXT", "*.TXT"},
           std::vector<std::string>{"*.TXT", "--drives=c", "--text=TEXT"},
           std::vector<std::string>{"--case", "-t", "TEXT", "*.TXT", "-d", "c"},
           std::vector<std::string>{"--text", "TEXT", "-dc", "--list-capacity=1", "--", "*.TXT"},
       }) {
    const Result r = RunTrovix(args, {tree.Drive()});
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.out, expected) << args[0];
  }

  // After "--" a FILESPEC may begin with "-".
  const Result dash = RunTrovix({"-dc", "--", "-X.TXT"}, {tree.Drive()});
  EXPECT_EQ(dash.status, 0) << dash.err;
  EXPECT_NE(dash.out.find("\t\tC:\\-X.TXT\r\n"), std::string::npos) << dash.out;

  const Result version = RunTrovix({"--version"}, {});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "trovix-search 1.1\n");

  // This is 2^63 - 1, the largest count accepted, one below the value refused among the usage
  // errors. No FILESPEC is given, so the search falls back to *.*, as the header of the next run
  // shows.
  const Result most = RunTrovix({"-dc", "--list-capacity", "9223372036854775807"}, {tree.Drive()});
  EXPECT_EQ(most.status, 0) << most.err;
  EXPECT_EQ(most.err, "Search complete...3 file(s) found in 0 second(s)\n");
  // Zero is a valid capacity and does not mean "no limit": nothing is listed, yet all three files
  // are counted.
  const Result none = RunTrovix({"-dc", "--list-capacity", "0"}, {tree.Drive()});
  EXPECT_EQ(none.out, "Search File Spec: *.*\r\nSearch Text     : \r\n\r\nFiles found:\r\n\r\n");
  EXPECT_EQ(none.err,
            "Files List Notice: The files list box was filled to capacity.  Not all scanned "
            "files were listed\n"
            "Search complete...3 file(s) found in 0 second(s)\n");
}

std::string Readme() {
  std::ifstream in(TROVIX_README, std::ios::binary);
  // An ASSERT cannot be used in a function that returns a value. If the file cannot be opened, the
  // test goes on with an empty string and the callers' searches fail as well.
  EXPECT_TRUE(in.good()) << TROVIX_README;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every run of blanks and line feeds as one space: the same words wrapped at other places.
std::string Unwrapped(const std::string& text) {
  std::string words;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank) {
      words += c;
    } else if (!words.empty() && words.back() != ' ') {
      words += ' ';
    }
  }
  if (!words.empty() && words.back() == ' ') words.pop_back();
  return words;
}

TEST(Batch, HelpAndTheReadmeGiveTheSameExitStatuses) {
  const Result help = RunTrovix({"--help"}, {});
  EXPECT_EQ(help.status, 0);
  const std::size_t at = help.out.find("Exit status: ");
  // This has to stop the test, since substr throws when its start is npos.
  ASSERT_NE(at, std::string::npos) << help.out;
  const std::string statuses = Unwrapped(help.out.substr(at));
  EXPECT_NE(Unwrapped(Readme()).find(statuses), std::string::npos) << statuses;
}

// The README's trovix-search section opens with the --help text, byte for byte, and the
// text fits a terminal of 80 columns.
TEST(Batch, TheReadmeShowsTheHelpAsItIs) {
  const Result help = RunTrovix({"--help"}, {});
  EXPECT_EQ(help.status, 0);
  const std::string readme = Readme();
  const std::string opening = "## trovix-search\n\n```\n";
  const std::size_t at = readme.find(opening);
  ASSERT_NE(at, std::string::npos);
  // The section's text starts right behind the opening fence and runs up to the next fence. The
  // line feed before the closing fence belongs to it, so the help must end with one too.
  const std::size_t from = at + opening.size();
  const std::size_t end = readme.find("```\n", from);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(readme.substr(from, end - from), help.out);
  std::size_t line = 0;
  // The difference next - line is a line's length without its line feed, so 79 leaves the last of
  // the 80 columns free.
  for (std::size_t next; (next = help.out.find('\n', line)) != std::string::npos; line = next + 1) {
    EXPECT_LE(next - line, 79u) << help.out.substr(line, next - line);
  }
}

TEST(Batch, EntryErrorsAbort) {
  Tree tree;
  tree.File("a.txt");
  const Result r = RunTrovix({"-d", "c", "c:\\*.TXT"}, {tree.Drive()});
  EXPECT_EQ(r.status, 1);
  // The header is already written when the file name is refused, whereas a usage error leaves the
  // output empty.
  EXPECT_EQ(r.out, "Search File Spec: c:\\*.TXT\r\nSearch Text     : \r\n\r\nFiles found:\r\n\r\n");
  EXPECT_EQ(r.err,
            "Filename Error: A drive specification cannot be included in the file name\n"
            "Search aborted...0 file(s) found in 0 second(s)\n");
}

TEST(Batch, ASelectedDriveWhoseVariableNamesNoDirectoryIsAUsageError) {
  Tree tree;
  tree.File("file.txt");
  // D names nothing at all, while E names something that exists but is a regular file.
  const std::vector<std::string> env{tree.Drive(), "TROVIX_DRIVE_D=/nonexistent-trovix-dir",
                                     "TROVIX_DRIVE_E=" + tree.root() + "/file.txt"};
  const Result missing = RunTrovix({"-d", "cd", "*.*"}, env);
  EXPECT_EQ(missing.status, 2);
  // C is usable, yet not even the header appears: the selected drives are checked before anything
  // is written.
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "trovix-search: TROVIX_DRIVE_D=/nonexistent-trovix-dir names no directory\n");
  const Result file = RunTrovix({"--all-fixed", "*.*"}, env);
  EXPECT_EQ(file.status, 2);
  // 36 characters reach just into the path, "/nonex", which is enough to show that D is the drive
  // reported and not E.
  EXPECT_EQ(file.err.substr(0, 36), "trovix-search: TROVIX_DRIVE_D=/nonex") << file.err;

  // A drive not selected is no concern of this search.
  const Result other = RunTrovix({"-d", "c", "*.*"}, env);
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.err, "Search complete...1 file(s) found in 0 second(s)\n");
}

// open(2) gives the lowest free descriptor, so with descriptor 2 closed a list file could become
// standard error and receive the messages. The drive letter in the FILESPEC is there to provoke
// such a message.
TEST(Batch, ClosedStandardDescriptorsAreNotTakenByTheListFile) {
  Tree tree;
  tree.File("a.txt");
  // Standard error closed: the message box must not land in the list file.
  const std::string listFile = tree.root() + "/list.vxl";
  const Result noErr =
      RunTrovix({"-d", "c", "-o", listFile, "c:\\*.TXT"}, {tree.Drive()}, Closed({2}));
  EXPECT_EQ(noErr.status, 1);
  FILE* f = fopen(listFile.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buffer[4096];
  const std::size_t n = fread(buffer, 1, sizeof buffer, f);
  fclose(f);
  EXPECT_EQ(std::string(buffer, n),
            "Search File Spec: c:\\*.TXT\r\nSearch Text     : \r\n\r\nFiles found:\r\n\r\n");

  // All three closed: the list and the messages go nowhere, and that is no failure.
  const Result none = RunTrovix({"-d", "c", "*.TXT"}, {tree.Drive()}, Closed({0, 1, 2}));
  // With all three closed there is no output to compare, so the status is all that can be checked.
  EXPECT_EQ(none.status, 0);
}

TEST(Batch, AListFileThatCannotBeWrittenIsExitFour) {
  Tree tree;
  tree.File("a.txt");
  // /dev/full can be opened, but every write to it fails for lack of space. That separates this
  // case from a list file that cannot be opened, which is a usage error with status 2.
  const Result file = RunTrovix({"-d", "c", "-o", "/dev/full", "*.TXT"}, {tree.Drive()});
  EXPECT_EQ(file.status, 4);
  EXPECT_EQ(file.err, "trovix-search: the list file could not be written\n");
  Launch full;
  // The same failure without -o: a list going to standard output must report it with the same
  // status and message.
  full.stdoutFile = "/dev/full";
  const Result out = RunTrovix({"-d", "c", "*.TXT"}, {tree.Drive()}, full);
  EXPECT_EQ(out.status, 4);
  EXPECT_EQ(out.err, "trovix-search: the list file could not be written\n");
}

}  // namespace
