// Preloaded into trovix-search by the limits test: allocations fail on the threads that read
// ahead, and so may a thread start, as when memory or threads run out while the read-ahead
// works. The main thread, the walk's, allocates freely. What fails is fixed by the settings
// below, the same in every run:
//   TROVIX_FAIL_ALLOCATION=N        every thread but the main one fails its Nth allocation
//   TROVIX_FAIL_ALLOCATION_EVERY=P  and every Pth after that (0 or unset: none after it)
//   TROVIX_FAIL_THREAD=M            the Mth thread start of the process fails
// Unset or 0, nothing fails.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::uint64_t gFailAt = 0;
std::uint64_t gFailEvery = 0;
std::uint64_t gThreadFailAt = 0;
pid_t gMainThread = 0;
std::atomic<std::uint64_t> gThreadStarts{0};

// Each thread's own count of its allocations. Reaching them allocates nothing.
__attribute__((tls_model("initial-exec"))) thread_local std::uint64_t tAllocations = 0;
__attribute__((tls_model("initial-exec"))) thread_local int tWorker = -1;  // -1: not known yet

std::uint64_t Number(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  return std::strtoull(text, nullptr, 10);
}

__attribute__((constructor)) void ReadSettings() {
  gMainThread = ::getpid();
  gFailAt = Number("TROVIX_FAIL_ALLOCATION");
  gFailEvery = Number("TROVIX_FAIL_ALLOCATION_EVERY");
  gThreadFailAt = Number("TROVIX_FAIL_THREAD");
}

bool Fails() {
  if (gFailAt == 0) return false;
  if (tWorker < 0) tWorker = ::gettid() != gMainThread;
  if (tWorker == 0) return false;
  const std::uint64_t n = ++tAllocations;
  if (n < gFailAt) return false;
  return n == gFailAt || (gFailEvery != 0 && (n - gFailAt) % gFailEvery == 0);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  if (size != 0 && Fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  void* pointer = memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (gThreadFailAt != 0 && gThreadStarts.fetch_add(1) + 1 == gThreadFailAt) return EAGAIN;
  return real(thread, attributes, start, argument);
}

}  // extern "C"
