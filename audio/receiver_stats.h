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
#include <optional>

#include "audio/net_address.h"

inline void Bump(std::atomic<uint64_t>& counter, uint64_t by = 1);

// Who sent a datagram.
struct SenderId {
  CNetAddress address;
  uint16_t port = 0;
  friend bool operator==(const SenderId&, const SenderId&) = default;
};

struct CReceiverStats {
  // Written by the receiver.
  std::atomic<uint64_t> received{0};   // datagrams read off the socket from allowed senders
  std::atomic<uint64_t> dropped{0};    // read and dropped: both buffers were busy
  std::atomic<uint64_t> truncated{0};  // longer than a buffer: only its head played
  std::atomic<uint64_t> empty{0};      // no bytes at all
  // From a sender the allow list leaves out: read and thrown away, and counted nowhere else.
  std::atomic<uint64_t> refused{0};
  // Written by the completion function.
  std::atomic<uint64_t> played{0};  // datagrams whose every byte went to the device
  std::atomic<uint64_t> bytesPlayed{0};
  // Written by both: accepted, but the device went away or was closed.
  std::atomic<uint64_t> lost{0};
  std::atomic<uint32_t> senders{0};  // different senders seen, up to kMaxSenders

  static constexpr uint32_t kMaxSenders = 8;

  // Any thread that is not bumping the counters at the time (Start, before reception).
  void Reset();

  // Receiver only. Notes who sent the datagram just read; a repeat of the last sender
  // costs one comparison.
  void NoteSender(const SenderId& sender) {
    if (m_last && sender == *m_last) return;
    m_last = sender;
    PublishLastSender(sender);
    NoteNewSender(sender);
  }

  // Any thread. The last sender noted since Reset, if any. Lock-free: it reads again in
  // the rare case that the receiver was writing a new one meanwhile.
  std::optional<SenderId> LastSender() const;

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
  void PublishLastSender(const SenderId& sender);
  void NoteNewSender(const SenderId& sender);

  // The last sender, too wide for one atomic: a sequence count that is odd while the
  // receiver writes the fields, so that a reader can tell a torn read; 0 while nobody sent.
  std::atomic<uint32_t> m_senderSequence{0};
  std::atomic<uint64_t> m_senderHi{0};
  std::atomic<uint64_t> m_senderLo{0};
  std::atomic<uint16_t> m_senderPort{0};

  // Receiver only: the senders seen, for counting them.
  std::optional<SenderId> m_last;
  std::array<SenderId, kMaxSenders> m_seen{};
};

// Adds to a counter that only the calling thread writes: a plain load and store, with no
// locked instruction on the per-datagram path. The counters order nothing else.
inline void Bump(std::atomic<uint64_t>& counter, uint64_t by) {
  counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}
