#include "audio/receiver_stats.h"

#include <algorithm>

void CReceiverStats::Reset() {
  for (auto* counter : {&received, &played, &dropped, &lost, &truncated, &empty, &bytesPlayed,
                        &lastSender})
    counter->store(0);
  senders.store(0);
  m_last = 0;
  m_seen.fill(0);
}

void CReceiverStats::NoteNewSender(uint64_t key) {
  const uint32_t seen = senders.load(std::memory_order_relaxed);
  if (seen == kMaxSenders || std::find(m_seen.begin(), m_seen.begin() + seen, key) !=
                                 m_seen.begin() + seen)
    return;
  m_seen[seen] = key;
  senders.store(seen + 1, std::memory_order_relaxed);
}
