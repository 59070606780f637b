/*
 * Keeps a record of who sent audio, written by one receiver thread and readable from others
 * without a lock. A changed sender first goes out through a sequence-counted copy, which
 * LastSender reads again until it is whole. It is then looked up in a receiver-only table that
 * backs the `senders` count.
 */
#include "audio/receiver_stats.h"

#include <algorithm>

void CReceiverStats::Reset() {
  for (auto* counter :
       {&received, &played, &dropped, &lost, &truncated, &empty, &refused, &bytesPlayed})
    counter->store(0);
  senders.store(0);
  m_senderSequence.store(0);
  m_last.reset();
  m_seen.fill({});
}

void CReceiverStats::PublishLastSender(const SenderId& sender) {
  const uint32_t sequence = m_senderSequence.load(std::memory_order_relaxed);
  m_senderSequence.store(sequence + 1, std::memory_order_relaxed);
  // Pairs with the acquire fence in LastSender: a reader that picked up a new field also sees the
  // odd count, and retries.
  std::atomic_thread_fence(std::memory_order_release);
  m_senderHi.store(sender.address.hi, std::memory_order_relaxed);
  m_senderLo.store(sender.address.lo, std::memory_order_relaxed);
  m_senderPort.store(sender.port, std::memory_order_relaxed);
  m_senderSequence.store(sequence + 2, std::memory_order_release);
}

std::optional<SenderId> CReceiverStats::LastSender() const {
  for (;;) {
    const uint32_t before = m_senderSequence.load(std::memory_order_acquire);
    if (before == 0) return std::nullopt;
    SenderId sender{
        {m_senderHi.load(std::memory_order_relaxed), m_senderLo.load(std::memory_order_relaxed)},
        m_senderPort.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) == 0 && m_senderSequence.load(std::memory_order_relaxed) == before)
      return sender;
  }
}

void CReceiverStats::NoteNewSender(const SenderId& sender) {
  const uint32_t seen = senders.load(std::memory_order_relaxed);
  // Only the first `seen` slots hold senders, so the search stops there; at 8 the table is full
  // and the count stays.
  if (seen == kMaxSenders ||
      std::find(m_seen.begin(), m_seen.begin() + seen, sender) != m_seen.begin() + seen)
    return;
  m_seen[seen] = sender;
  senders.store(seen + 1, std::memory_order_relaxed);
}
