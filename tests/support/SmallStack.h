// Runs a piece of a test on a thread with a small stack, so that code which should use
// memory in proportion to its data, not its call depth, crashes the test if it recurses.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <stdexcept>

namespace trovix::testing {

inline constexpr std::size_t kSmallStack = 256 * 1024;

inline void RunOnSmallStack(const std::function<void()>& body,
                            std::size_t stackSize = kSmallStack) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackSize);
  pthread_t thread;
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  const int created =
      pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attributes);
  if (created != 0) throw std::runtime_error("pthread_create");
  pthread_join(thread, nullptr);
}

}  // namespace trovix::testing
