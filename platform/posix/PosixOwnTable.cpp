// Threads with a descriptor table of their own: the table made by close_range's unsharing,
// the process's directories taken into it through a pidfd of the thread-group leader, whose
// table the other threads share, and the closes of that table's descriptors left to them.
#include "PosixOwnTable.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "PosixDirectoryCache.h"

namespace trovix {
namespace {

// A thread sanitizer keeps one record per descriptor number for the whole process: a number
// used in two tables at once would look like a race to it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSanitizingThreads = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kSanitizingThreads = true;
#else
constexpr bool kSanitizingThreads = false;
#endif
#else
constexpr bool kSanitizingThreads = false;
#endif

// The calling thread's own table, when it has one. Plain values, so that nothing is
// registered for the thread's end: the table, with all it holds open, goes with the thread.
struct OwnTable {
  bool active = false;
  int leader = -1;           // pidfd of the thread-group leader, in the own table
  std::uint64_t serial = 0;  // of the directory `directory` is a copy of
  int directory = -1;
};
thread_local OwnTable tOwn;

int PidfdOpen() {
  return int(::syscall(SYS_pidfd_open, ::getpid(), 0));
}

int PidfdGetfd(int pidfd, int fd) {
  return int(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
}

// Descriptors of the shared table let go of on threads with tables of their own, for a thread
// of the shared table to close. Never freed, as a thread left behind may still add to it
// while the program ends.
struct LateCloses {
  std::mutex mutex;
  std::vector<int> fds;
  std::atomic<bool> any{false};
};

LateCloses& Late() {
  static LateCloses* const late = new LateCloses;
  return *late;
}

}  // namespace

bool TakeOwnDescriptorTable() {
  if (kSanitizingThreads) return false;
  if (tOwn.active) return true;
  // Tried first, in the shared table, so that no thread ends up alone without a way back to
  // the directories.
  const int probe = PidfdOpen();
  if (probe < 0) return false;
  const int copy = PidfdGetfd(probe, probe);
  CloseDescriptor(probe);
  if (copy < 0) return false;
  CloseDescriptor(copy);
  // An empty table: none of the shared one's descriptors, the standard streams included, is
  // held open by the thread, so a thread held in a request of its drive keeps none of them
  // from closing.
  if (::syscall(SYS_close_range, 0u, ~0u, CLOSE_RANGE_UNSHARE) != 0) return false;
  tOwn.active = true;
  tOwn.leader = PidfdOpen();  // none: the thread opens no file, the walk reads them
  return true;
}

bool OnOwnDescriptorTable() {
  return tOwn.active;
}

int OwnCopyOf(int shared, std::uint64_t serial, const struct stat& status) {
  if (tOwn.directory >= 0 && tOwn.serial == serial) return tOwn.directory;
  CloseDescriptor(tOwn.directory);
  tOwn.directory = -1;
  if (tOwn.leader < 0) return -1;
  // The same open directory as the shared descriptor, which its holder keeps open meanwhile;
  // looked at all the same, so that nothing else is ever taken for it.
  ScopedFd fd(PidfdGetfd(tOwn.leader, shared));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || st.st_dev != status.st_dev ||
      st.st_ino != status.st_ino) {
    return -1;
  }
  tOwn.serial = serial;
  tOwn.directory = fd.release();
  return tOwn.directory;
}

void CloseInSharedTable(int fd) {
  if (fd < 0) return;
  if (!tOwn.active) {
    CloseDescriptor(fd);
    return;
  }
  LateCloses& late = Late();
  try {
    std::lock_guard lock(late.mutex);
    late.fds.push_back(fd);
    late.any.store(true, std::memory_order_release);
  } catch (const std::bad_alloc&) {
    // No memory to note it: the descriptor stays open until the program ends.
  }
}

void CloseLateDescriptors() {
  if (tOwn.active) return;
  LateCloses& late = Late();
  if (!late.any.load(std::memory_order_acquire)) return;
  std::vector<int> fds;
  {
    std::lock_guard lock(late.mutex);
    fds.swap(late.fds);
    late.any.store(false, std::memory_order_relaxed);
  }
  for (const int fd : fds) CloseDescriptor(fd);
}

std::uint64_t NextDirectorySerial() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace trovix
