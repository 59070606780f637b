// Two threads moving buffers as the receiver and the completion function do, many times
// over. Run under ThreadSanitizer too: payload written by one thread and read by the
// other must be ordered by the pool's moves alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "audio/buffer_pool.h"

namespace {

TEST(PoolStress, MovesStayConsistentAcrossThreads) {
  CBufferPool pool;
  pool.Initialize();
  CWaveOutContext context;
  context.m_pPool = &pool;

  std::mutex deviceLock;
  std::deque<CBuffer*> device;  // written, not yet done, in order
  std::atomic<bool> stop{false};
  std::atomic<long> played{0}, corrupt{0};
  constexpr long kRounds = 20000;  // buffers taken

  std::thread completion([&] {
    for (;;) {
      CBuffer* buffer = nullptr;
      {
        std::lock_guard lock(deviceLock);
        if (device.empty() && stop) break;
        if (!device.empty()) {
          buffer = device.front();
          device.pop_front();
        }
      }
      if (!buffer) {
        std::this_thread::yield();
        continue;
      }
      // What the receiver wrote must be whole when the device plays it.
      const uint32_t n = buffer->m_header.dwBufferLength;
      for (uint32_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(buffer->m_payload[i]) != (n & 0xFF)) ++corrupt;
      ++played;
      WaveOutProc(nullptr, WOM_DONE, reinterpret_cast<uintptr_t>(&context), 0, 0);
    }
  });

  long refused = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (long round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline;) {
    CBuffer* buffer = pool.TakeFree();
    if (!buffer) {
      std::this_thread::yield();
      continue;
    }
    ++round;
    const uint32_t n = 1 + static_cast<uint32_t>(round % 64);
    std::memset(buffer->m_payload, static_cast<int>(n & 0xFF), n);
    buffer->m_header.dwBufferLength = n;
    if (round % 13 == 0) {
      pool.ReturnRefused(buffer);
      ++refused;
      continue;
    }
    std::lock_guard lock(deviceLock);
    device.push_back(buffer);
  }
  stop = true;
  completion.join();

  EXPECT_EQ(corrupt.load(), 0);
  EXPECT_GT(played.load(), kRounds / 2);
  EXPECT_GT(refused, 0);
  std::vector<CBuffer*> all = pool.FreeList();
  EXPECT_TRUE(pool.QueuedList().empty());
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0], all[1]);
}

}  // namespace
