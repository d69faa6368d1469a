// The read-ahead's lock: one holder at a time however many threads contend, whether they find
// it free while looking again or only after sleeping, and waits on it that notifications end.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/SpinningMutex.h"

namespace trovix {
namespace {

// Threads adding to a plain counter under the lock, each noting whether it ever found another
// inside: with no spinning every contended lock sleeps and is woken by an unlock; with a
// little, some are taken while looking again and some after sleeping.
TEST(SpinningMutex, HoldsOneThreadAtATimeWhetherItSpinsOrSleeps) {
  for (const int spins : {0, 1, 1000}) {
    SpinningMutex mutex(spins);
    constexpr int kThreads = 8;
    constexpr int kRounds = 5000;
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          std::lock_guard lock(mutex);
          if (inside.fetch_add(1) != 0) overlapped = true;
          ++counter;
          inside.fetch_sub(1);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(overlapped) << "spins " << spins;
    EXPECT_EQ(counter, long(kThreads) * kRounds) << "spins " << spins;
  }
}

TEST(SpinningMutex, TryLockFailsWhileHeldElsewhere) {
  SpinningMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  bool other = true;
  std::thread([&] { other = mutex.try_lock(); }).join();
  EXPECT_FALSE(other);
  mutex.unlock();
  std::thread([&] {
    other = mutex.try_lock();
    if (other) mutex.unlock();
  }).join();
  EXPECT_TRUE(other);
}

// A condition variable over it hands a flag back and forth: each side waits for the other's
// turn, so a lost wake-up or a lock not given back leaves the test hanging.
TEST(SpinningMutex, ConditionVariableWaitsEndOnNotification) {
  for (const int spins : {0, 1000}) {
    SpinningMutex mutex(spins);
    std::condition_variable_any turned;
    int turn = 0;
    constexpr int kTurns = 2000;
    std::thread other([&] {
      for (int i = 0; i < kTurns; ++i) {
        std::unique_lock lock(mutex);
        turned.wait(lock, [&] { return turn % 2 == 1; });
        ++turn;
        turned.notify_all();
      }
    });
    for (int i = 0; i < kTurns; ++i) {
      std::unique_lock lock(mutex);
      turned.wait(lock, [&] { return turn % 2 == 0; });
      ++turn;
      turned.notify_all();
    }
    other.join();
    EXPECT_EQ(turn, 2 * kTurns) << "spins " << spins;
  }
}

}  // namespace
}  // namespace trovix
