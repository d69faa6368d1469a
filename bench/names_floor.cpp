// The floor of a search of names: lists every directory under a root on a shared queue and
// looks up and formats every entry, in no order, on N threads. What the kernel's listing and
// look-up rate allows; the benchmarks compare trovix's search of names with it.
// Usage: names_floor ROOT [THREADS]   (default: the online cores)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex queueLock, outputLock;
std::condition_variable queueChanged;
std::deque<std::string> directories;
int busy = 0;  // threads listing a directory, which may queue more

void Write(std::string& block) {
  std::lock_guard<std::mutex> hold(outputLock);
  std::fwrite(block.data(), 1, block.size(), stdout);
  block.clear();
}

void Work() {
  std::string block;
  char line[64];
  for (;;) {
    std::string path;
    {
      std::unique_lock<std::mutex> hold(queueLock);
      queueChanged.wait(hold, [] { return !directories.empty() || busy == 0; });
      if (directories.empty()) break;
      path = std::move(directories.front());
      directories.pop_front();
      ++busy;
    }
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(path.c_str())) {
      const int fd = ::dirfd(dir);
      while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2])))
          continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          found.push_back(path + '/' + e->d_name);
          continue;
        }
        struct tm tm;
        ::localtime_r(&st.st_mtime, &tm);
        const int n = std::snprintf(line, sizeof line, "%02d/%02d/%02d  %02d:%02d:%02d  %lld\t\t",
                                    tm.tm_mon + 1, tm.tm_mday, tm.tm_year, tm.tm_hour, tm.tm_min,
                                    tm.tm_sec, static_cast<long long>(st.st_size));
        block.append(line, n).append(path).append("/").append(e->d_name).append("\n");
        if (block.size() >= 65536) Write(block);
      }
      ::closedir(dir);
    }
    std::lock_guard<std::mutex> hold(queueLock);
    for (auto& p : found) directories.push_back(std::move(p));
    --busy;
    queueChanged.notify_all();
  }
  Write(block);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: names_floor ROOT [THREADS]\n");
    return 2;
  }
  const unsigned threads =
      argc > 2 ? std::atoi(argv[2]) : std::max(1u, std::thread::hardware_concurrency());
  directories.push_back(argv[1]);
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(Work);
  for (auto& t : pool) t.join();
  return 0;
}
