// trovix-search under the process's limits: few descriptors, little address space. Sixteen
// jobs must give exactly what one job gives under the same limit (the list, every message,
// the exit status), and never abort.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "TempTree.h"

namespace {

using trovix::testing::TempTree;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Result {
  int status = -1;  // the exit status, or 128 and the signal
  std::string out;
  std::string err;
  bool operator==(const Result&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Result& r) {
  return out << "status " << r.status << "\n" << r.err << r.out;
}

// The limit a run is made under: none, or a resource and its value.
struct Limit {
  int resource = -1;
  rlim_t value = 0;
};

// Runs trovix-search with `args` on drive c mapped to `drive`, under `limit`, with the
// variables `extra` besides, and collects both streams to their end, waiting on them with a
// deadline.
Result RunSearch(const std::string& drive, std::vector<std::string> args, Limit limit,
                 const std::vector<std::string>& extra = {}) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    if (limit.resource >= 0) {
      const struct rlimit value { limit.value, limit.value };
      if (::setrlimit(limit.resource, &value) != 0) ::_exit(123);
    }
    std::vector<std::string> env{"TROVIX_DRIVE_C=" + drive, "TZ=UTC", "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char*> argv{const_cast<char*>(TROVIX_SEARCH_BINARY)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(TROVIX_SEARCH_BINARY, argv.data(), envp.data());
    ::_exit(121);
  }
  ::close(out[1]);
  ::close(err[1]);
  Result r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&r.out, &r.err};
  int open = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  char buffer[65536];
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (::poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, std::size_t(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) ::kill(pid, SIGKILL);
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The summary's time depends on the clock, not on the search.
  const std::size_t found = r.err.rfind(" file(s) found in ");
  if (found != std::string::npos) {
    const std::size_t end = r.err.find('\n', found);
    r.err.replace(found, end == std::string::npos ? std::string::npos : end - found,
                  " file(s) found in ...");
  }
  return r;
}

// A tree of many directories, some wide, a chain deeper than few descriptors reach, files
// that match and files that do not.
class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.Dir("c");
    for (int i = 0; i < 16; ++i) {
      const std::string dir = "c/Dir" + std::to_string(i);
      tree.Dir(dir);
      for (int j = 0; j < 12 + i; ++j) {
        tree.File(dir + "/f" + std::to_string(j) + (j % 2 ? ".H" : ".TXT"),
                  j % 3 ? "nothing here\n" : "a struct stat here\n");
      }
      for (int k = 0; k < 3; ++k) tree.Dir(dir + "/Sub" + std::to_string(k));
      tree.File(dir + "/Sub1/inner.h", "struct stat\n");
    }
    std::string deep = "c/Dir7";
    for (int depth = 0; depth < 60; ++depth) {
      deep += "/L" + std::to_string(depth);
      tree.Dir(deep);
      tree.File(deep + "/leaf.h", depth % 2 ? "struct stat\n" : "x\n");
    }
    tree.Dir("c/Wide");
    for (int j = 0; j < 400; ++j) {
      tree.File("c/Wide/w" + std::to_string(j) + ".h", j % 5 ? "y\n" : "STRUCT STAT\n");
    }
    // The walk of one job, with no limit.
    for (const auto& search : Searches()) unlimited.push_back(RunSearch(Drive(), search, {}));
  }

  std::string Drive() const { return tree.Path("c"); }

  static std::vector<std::vector<std::string>> Searches() {
    return {{"-d", "c", "*.*"}, {"-d", "c", "-t", "struct stat", "*.H"}};
  }

  std::vector<std::string> Jobs(std::vector<std::string> search, int jobs) {
    search.insert(search.begin(), {"-j", std::to_string(jobs)});
    return search;
  }

  TempTree tree;
  std::vector<Result> unlimited;
};

// With 24 or 40 descriptors, one job and sixteen give the list and messages one job gives
// without a limit: the walk keeps what it needs, and the threads read ahead with the rest or
// not at all.
TEST_F(LimitsTest, FewDescriptorsGiveOneJobsList) {
  const auto searches = Searches();
  for (rlim_t descriptors : {rlim_t(24), rlim_t(40)}) {
    for (std::size_t i = 0; i < searches.size(); ++i) {
      const Limit limit{RLIMIT_NOFILE, descriptors};
      const Result one = RunSearch(Drive(), Jobs(searches[i], 1), limit);
      EXPECT_EQ(one, unlimited[i]) << descriptors << " descriptors, one job";
      const Result many = RunSearch(Drive(), Jobs(searches[i], 16), limit);
      EXPECT_EQ(many, unlimited[i]) << descriptors << " descriptors, 16 jobs";
    }
  }
  ASSERT_GT(unlimited[1].out.size(), 1000u);
}

// Little address space: threads and memory the read-ahead cannot have leave the walk to do the
// rest alone; nothing aborts.
TEST_F(LimitsTest, LittleMemoryNeverAborts) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs more address space";
  const auto searches = Searches();
  for (std::size_t i = 0; i < searches.size(); ++i) {
    const Limit limit{RLIMIT_AS, rlim_t(100000) * 1024};
    const Result one = RunSearch(Drive(), Jobs(searches[i], 1), limit);
    const Result many = RunSearch(Drive(), Jobs(searches[i], 16), limit);
    EXPECT_LT(many.status, 128) << many;
    EXPECT_EQ(many.err.find("terminate"), std::string::npos) << many;
    EXPECT_EQ(many, one);
    EXPECT_EQ(one, unlimited[i]);
  }
}

// Allocations and thread starts that fail on the threads reading ahead (FailingWorkers.cpp,
// preloaded) end those threads, or leave a piece of work to the walk, never the program: the
// list, the messages and the status are one job's. Each run fails the same allocations in
// every worker, its Nth and maybe every Pth after that, and a sweep of N reaches the steps a
// worker takes first: on the whole tree opening and listing directories, in the one directory
// of 400 files (whose files are all there is to share) opening and scanning them. Whatever a
// thread makes at its first listing or scan is made within those steps.
TEST_F(LimitsTest, FailedAllocationsAndThreadsOnWorkersNeverAbort) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's allocator cannot be replaced by a preload";
  const std::string wide = tree.Path("c/Wide");
  const std::vector<std::string> scanWide{"-d", "c", "-t", "struct stat", "*.H"};
  const Result oneJobWide = RunSearch(wide, Jobs(scanWide, 1), {});
  ASSERT_EQ(oneJobWide.status, 0) << oneJobWide;
  struct Failure {
    bool wholeTree;  // or the directory of 400 files alone, searched for text
    int jobs;
    int first;  // the Nth allocation of each worker or, with `threads`, the Nth thread start
    int last;
    int every;  // and every Pth allocation after the Nth
    bool threads = false;
  };
  const Failure failures[] = {
      {true, 2, 1, 24, 0},  {true, 16, 1, 24, 0},      {true, 16, 1, 6, 3},
      {true, 16, 1, 4, 1},  {true, 16, 1, 4, 0, true}, {true, 2, 1, 2, 0, true},
      {false, 2, 1, 12, 0}, {false, 16, 1, 12, 0},     {false, 16, 1, 3, 3},
  };
  for (const Failure& failure : failures) {
    for (int n = failure.first; n <= failure.last; ++n) {
      std::vector<std::string> env{std::string("LD_PRELOAD=") + TROVIX_FAILING_WORKERS};
      if (failure.threads) {
        env.push_back("TROVIX_FAIL_THREAD=" + std::to_string(n));
      } else {
        env.push_back("TROVIX_FAIL_ALLOCATION=" + std::to_string(n));
        env.push_back("TROVIX_FAIL_ALLOCATION_EVERY=" + std::to_string(failure.every));
      }
      const std::string what = std::to_string(failure.jobs) + " jobs, " + env[1] + " " +
                               env.back() + (failure.wholeTree ? "" : ", 400 files");
      if (!failure.wholeTree) {
        EXPECT_EQ(RunSearch(wide, Jobs(scanWide, failure.jobs), {}, env), oneJobWide) << what;
        continue;
      }
      const auto searches = Searches();
      for (std::size_t i = 0; i < searches.size(); ++i) {
        const Result r = RunSearch(Drive(), Jobs(searches[i], failure.jobs), {}, env);
        EXPECT_EQ(r, unlimited[i]) << what;
      }
    }
  }
}

}  // namespace
