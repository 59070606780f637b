/*
 * Moves two audio buffers between a free list and a queued list, and ties those moves to the
 * output device's notices. TakeFree queues a buffer; it comes back when WaveOutProc gets WOM_DONE,
 * when the device refuses it, or when WOM_CLOSE empties the queue. WaveOutProc reaches the pool
 * and the counters through the context given to waveOutOpen, so the context needs its pool before
 * a device is opened.
 */
#include "audio/buffer_pool.h"

#include <cassert>

#include "audio/receiver_stats.h"

CBuffer* CBufferList::RemoveHead() {
  assert(m_count > 0);
  CBuffer* buffer = m_items[m_head];
  m_head = (m_head + 1) % kCapacity;
  --m_count;
  return buffer;
}

CBuffer* CBufferList::RemoveTail() {
  assert(m_count > 0);
  CBuffer* buffer = GetTail();
  // Lowering the count is enough: the tail slot is computed from head and count, and the next
  // AddTail overwrites the stale pointer.
  --m_count;
  return buffer;
}

void CBufferList::AddTail(CBuffer* buffer) {
  assert(m_count < kCapacity);
  // The slot wraps round: with the head at 1 and one item held, the new one goes to (1 + 1) % 2 =
  // 0.
  m_items[(m_head + m_count) % kCapacity] = buffer;
  ++m_count;
}

std::vector<CBuffer*> CBufferList::Items() const {
  std::vector<CBuffer*> items;
  for (size_t i = 0; i < m_count; ++i) items.push_back(m_items[(m_head + i) % kCapacity]);
  return items;
}

CBufferPool::~CBufferPool() {
  delete m_pBuffer1;
  delete m_pBuffer2;
}

bool CBufferPool::Initialize() {
  m_pBuffer1 = new CBuffer;
  m_pBuffer2 = new CBuffer;
  std::lock_guard lock(m_lock);
  m_freeList.AddTail(m_pBuffer1);
  m_freeList.AddTail(m_pBuffer2);
  return true;
}

CBuffer* CBufferPool::PeekFree() const {
  std::lock_guard lock(m_lock);
  return m_freeList.IsEmpty() ? nullptr : m_freeList.GetHead();
}

// Call this before the buffer goes to the device: a WOM_DONE that came first would find nothing
// queued and return no buffer.
CBuffer* CBufferPool::TakeFree() {
  std::lock_guard lock(m_lock);
  if (m_freeList.IsEmpty()) return nullptr;
  CBuffer* buffer = m_freeList.RemoveHead();
  m_queuedList.AddTail(buffer);
  return buffer;
}

bool CBufferPool::ReturnOldest() {
  std::lock_guard lock(m_lock);
  if (m_queuedList.IsEmpty()) return false;
  m_freeList.AddTail(m_queuedList.RemoveHead());
  return true;
}

void CBufferPool::ReturnRefused(CBuffer* buffer) {
  std::lock_guard lock(m_lock);
  // Only the UI thread appends to the queued list, so the refused buffer is its tail.
  assert(!m_queuedList.IsEmpty() && m_queuedList.GetTail() == buffer);
  (void)buffer;
  m_freeList.AddTail(m_queuedList.RemoveTail());
}

size_t CBufferPool::ReleaseAll() {
  std::lock_guard lock(m_lock);
  size_t moved = 0;
  for (; !m_queuedList.IsEmpty(); ++moved) m_freeList.AddTail(m_queuedList.RemoveHead());
  return moved;
}

std::vector<CBuffer*> CBufferPool::FreeList() const {
  std::lock_guard lock(m_lock);
  return m_freeList.Items();
}

std::vector<CBuffer*> CBufferPool::QueuedList() const {
  std::lock_guard lock(m_lock);
  return m_queuedList.Items();
}

void WaveOutProc(HWAVEOUT, unsigned uMsg, uintptr_t dwInstance, uintptr_t dwParam1, uintptr_t) {
  auto* context = reinterpret_cast<CWaveOutContext*>(dwInstance);
  CReceiverStats* stats = context->m_pStats;
  switch (uMsg) {
    case WOM_CLOSE: {
      const size_t cut = context->m_pPool->ReleaseAll();
      // Buffers still queued at closing never reported WOM_DONE, so they count as lost.
      if (stats) stats->lost.fetch_add(cut, std::memory_order_relaxed);
      break;
    }
    case WOM_DONE: {
      // Read before the buffer goes back: the receiver may refill it at once.
      const auto* header = reinterpret_cast<const WAVEHDR*>(dwParam1);
      // Rounded down to whole 16-bit samples: a length of 1025 counts as 1024.
      const uint32_t bytes = header ? header->dwBufferLength & ~uint32_t{1} : 0;
      const bool discarded = header && (header->dwFlags & WHDR_DISCARDED);
      // Matched by order: the device plays buffers in the order they were written.
      if (context->m_pPool->ReturnOldest() && stats) stats->NoteDone(bytes, discarded);
      break;
    }
    default:
      break;
  }
}

PCMWAVEFORMAT TavelinWaveFormat(StreamFormat format) {
  // Bytes per frame: stereo gives 2 * 2 = 4, so 44,100 Hz makes 176,400 bytes a second.
  const auto blockAlign = static_cast<uint16_t>(2 * format.channels);
  return {{WAVE_FORMAT_PCM, format.channels, format.rate, format.rate * blockAlign, blockAlign},
          16};
}

const PCMWAVEFORMAT& TavelinWaveFormat() {
  static const PCMWAVEFORMAT format = TavelinWaveFormat(StreamFormat{});
  return format;
}

MMRESULT OpenWaveOutDevice(CWaveOutContext& context, unsigned device, StreamFormat format) {
  CloseWaveOutDevice(context);
  const PCMWAVEFORMAT waveFormat = TavelinWaveFormat(format);
  // The context's address travels with every notice, so the context must stay in place until the
  // device is closed.
  return waveOutOpen(&context.m_hWaveOut, device, &waveFormat, WaveOutProc,
                     reinterpret_cast<uintptr_t>(&context), CALLBACK_FUNCTION);
}

void CloseWaveOutDevice(CWaveOutContext& context) {
  if (!context.m_hWaveOut) return;
  waveOutClose(context.m_hWaveOut);
  context.m_hWaveOut = nullptr;
}
