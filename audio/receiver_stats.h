#pragma once
// Counters of the audio path since Start, for the status shown to the user.
//
// Threads: the receiver (UI thread) and the completion function (the sound library's
// thread) bump them; anyone reads them. Lock-free: every field is an atomic of its own,
// so a reader may see one counter a datagram ahead of another. Each counter has a single
// writer, but for `lost`, which both write.

#include <array>
#include <atomic>
#include <cstdint>

inline void Bump(std::atomic<uint64_t>& counter, uint64_t by = 1);

struct CReceiverStats {
  // Written by the receiver.
  std::atomic<uint64_t> received{0};   // datagrams read off the socket
  std::atomic<uint64_t> dropped{0};    // read and dropped: both buffers were busy
  std::atomic<uint64_t> truncated{0};  // longer than a buffer: only its head played
  std::atomic<uint64_t> empty{0};      // no bytes at all
  // Written by the completion function.
  std::atomic<uint64_t> played{0};  // datagrams whose every byte went to the device
  std::atomic<uint64_t> bytesPlayed{0};
  // Written by both: accepted, but the device went away or was closed.
  std::atomic<uint64_t> lost{0};
  // The last datagram's sender: IPv4 address in the high 32 bits, port in the low 16.
  std::atomic<uint64_t> lastSender{0};
  std::atomic<uint32_t> senders{0};  // different senders seen, up to kMaxSenders

  static constexpr uint32_t kMaxSenders = 8;

  // Any thread that is not bumping the counters at the time (Start, before reception).
  void Reset();

  // Receiver only. Notes who sent the datagram just read; a repeat of the last sender
  // costs one comparison.
  void NoteSender(uint32_t address, uint16_t port) {
    const uint64_t key = (uint64_t{address} << 32) | port;
    if (key == m_last) return;
    m_last = key;
    lastSender.store(key, std::memory_order_relaxed);
    NoteNewSender(key);
  }

  // Completion function. A buffer came back from the device.
  void NoteDone(uint32_t bytes, bool discarded) {
    if (discarded) {
      lost.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    Bump(played);
    Bump(bytesPlayed, bytes);
  }

 private:
  void NoteNewSender(uint64_t key);

  // Receiver only: the senders seen, for counting them.
  uint64_t m_last = 0;
  std::array<uint64_t, kMaxSenders> m_seen{};
};

// Adds to a counter that only the calling thread writes: a plain load and store, with no
// locked instruction on the per-datagram path. The counters order nothing else.
inline void Bump(std::atomic<uint64_t>& counter, uint64_t by) {
  counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}
