#pragma once
// The two audio buffers, the lists that say where each one is, and the device context
// whose completion function hands played buffers back.
//
// Threads: the UI thread takes free buffers (CReceiverSocket) and runs the open and close
// sequences; the sound library's thread returns played buffers through WaveOutProc.
// Every list move is one step under the pool's own lock, which is never held across a
// call into the output layer (WOM_CLOSE arrives inside waveOutClose).

#include <array>
#include <cstddef>
#include <mutex>
#include <vector>

#include "audio/output/waveout.h"

inline constexpr size_t kBufferBytes = 10240;

// Header first, payload right behind it; made once by the pool and never moved.
struct CBuffer {
  WAVEHDR m_header;
  char m_payload[kBufferBytes];

  CBuffer() { m_header.lpData = m_payload; }
  CBuffer(const CBuffer&) = delete;
  CBuffer& operator=(const CBuffer&) = delete;
};

// First in, first out list of buffer pointers with room for every buffer of the pool,
// so that moves never allocate.
class CBufferList {
 public:
  bool IsEmpty() const { return m_count == 0; }
  CBuffer* GetHead() const { return m_items[m_head]; }
  CBuffer* GetTail() const { return m_items[(m_head + m_count - 1) % kCapacity]; }
  CBuffer* RemoveHead();
  CBuffer* RemoveTail();
  void AddTail(CBuffer* buffer);
  std::vector<CBuffer*> Items() const;

 private:
  static constexpr size_t kCapacity = 2;
  std::array<CBuffer*, kCapacity> m_items{};
  size_t m_head = 0;
  size_t m_count = 0;
};

class CBufferPool {
 public:
  CBufferPool() = default;
  ~CBufferPool();
  CBufferPool(const CBufferPool&) = delete;
  CBufferPool& operator=(const CBufferPool&) = delete;

  // Makes the two buffers and puts them on the free list, first then second.
  bool Initialize();

  // Head of the free list, left where it is; nullptr when no buffer is free. Only the
  // thread that takes free buffers may rely on it staying the head.
  CBuffer* PeekFree() const;

  // Each of these is one indivisible move.
  // Free head to queued tail; nullptr when no buffer is free.
  CBuffer* TakeFree();
  // Queued head (the oldest) to free tail; false when nothing is queued.
  bool ReturnOldest();
  // A buffer the device refused: it is the newest queued one; back to the free tail.
  void ReturnRefused(CBuffer* buffer);
  // Every queued buffer to the free tail, oldest first; returns how many moved.
  size_t ReleaseAll();

  // Copies of the lists, for tests and diagnostics.
  std::vector<CBuffer*> FreeList() const;
  std::vector<CBuffer*> QueuedList() const;

  CBuffer* m_pBuffer1 = nullptr;
  CBuffer* m_pBuffer2 = nullptr;

 private:
  mutable std::mutex m_lock;
  CBufferList m_freeList;
  CBufferList m_queuedList;
};

struct CReceiverStats;

struct CWaveOutContext {
  HWAVEOUT m_hWaveOut = nullptr;
  CBufferPool* m_pPool = nullptr;
  // Counts what the device played, when set. Not owned.
  CReceiverStats* m_pStats = nullptr;
};

// The completion function; the instance value is the CWaveOutContext.
void WaveOutProc(HWAVEOUT hwo, unsigned uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                 uintptr_t dwParam2);

// The arriving samples: signed 16-bit little-endian, `channels` interleaved, `rate` frames
// a second.
struct StreamFormat {
  uint32_t rate = 44100;
  uint16_t channels = 1;

  static constexpr uint32_t kMinRate = 8000;
  static constexpr uint32_t kMaxRate = 192000;
  static constexpr uint16_t kMaxChannels = 2;
  friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

// PCM at 16 bits with `format`'s rate and channels, for waveOutOpen.
PCMWAVEFORMAT TavelinWaveFormat(StreamFormat format);
// The default format: PCM, mono, 44,100 Hz, 16 bits.
const PCMWAVEFORMAT& TavelinWaveFormat();

// Closes any open device, then opens `device` for samples of `format`. UI thread.
MMRESULT OpenWaveOutDevice(CWaveOutContext& context, unsigned device, StreamFormat format = {});
// Closes the device if one is open; afterwards every buffer is free. UI thread.
void CloseWaveOutDevice(CWaveOutContext& context);
