#pragma once
// The program's audio path for tests on real backends: the two buffers, the device
// context and the receiver on a port of the system's choosing, fed from 127.0.0.1.

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <vector>

#include "audio/buffer_pool.h"
#include "audio/receiver_stats.h"
#include "test_util.h"

// Makes the pool's buffers and wires the parts as the program does.
inline void WirePath(CBufferPool& pool, CWaveOutContext& context, CReceiverSocket& socket,
                     CReceiverStats& stats) {
  pool.Initialize();
  WireAudioPath(pool, context, socket, stats);
}

class AudioPathTest : public testing::Test {
 protected:
  using Block = std::vector<char>;

  void SetUp() override {
    WirePath(m_pool, m_context, m_socket, m_stats);
    // These tests check the two-buffer path byte for byte, and most send faster than real
    // time; rate control, which cuts such a backlog, has tests of its own.
    waveOutSetExact(true);
  }
  void TearDown() override {
    Stop();
    waveOutSetExact(false);
  }

  void Start(unsigned device, const ReceiverEndpoint& endpoint = {}, StreamFormat format = {}) {
    ASSERT_EQ(OpenWaveOutDevice(m_context, device, format), WAVEOUT_OK)
        << waveOutGetErrorText(WAVEOUT_ERR_FAILED);
    ASSERT_TRUE(m_socket.Create(0, endpoint)) << m_socket.LastError().toStdString();
    m_port = m_socket.LocalPort();
  }
  void Stop() {
    m_socket.Close();
    CloseWaveOutDevice(m_context);
  }
  bool FreeCount(size_t n) { return m_pool.FreeList().size() == n; }
  // Sends each block once a buffer is free for it, so that none is dropped.
  void SendPaced(const std::vector<Block>& blocks) {
    for (const Block& block : blocks) {
      ASSERT_TRUE(SpinUntil([&] { return !m_pool.FreeList().empty(); }));
      const int before = m_socket.received;
      ASSERT_TRUE(m_sender.Send(m_port, block));
      ASSERT_TRUE(SpinUntil([&] { return m_socket.received != before; }, 1000));
    }
  }

  CBufferPool m_pool;
  CWaveOutContext m_context;
  CReceiverStats m_stats;
  CountingSocket m_socket;
  LoopbackSender m_sender;
  quint16 m_port = 0;
};

// Counts notices, and those that come after waveOutClose has returned.
struct NoticeLog {
  std::atomic<int> done{0}, closed{0}, afterClose{0};
  std::atomic<bool> closeReturned{false};
  static void Proc(HWAVEOUT, unsigned message, uintptr_t instance, uintptr_t, uintptr_t) {
    auto* log = reinterpret_cast<NoticeLog*>(instance);
    if (log->closeReturned) ++log->afterClose;
    if (message == WOM_DONE) ++log->done;
    if (message == WOM_CLOSE) ++log->closed;
  }
};

// Prepares each buffer, full length, twice (which is harmless) and writes it to `device`.
inline void WriteFull(HWAVEOUT device, std::initializer_list<CBuffer*> buffers) {
  for (CBuffer* buffer : buffers) {
    buffer->m_header.dwBufferLength = kBufferBytes;
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(waveOutPrepareHeader(device, &buffer->m_header, sizeof(WAVEHDR)), WAVEOUT_OK);
    ASSERT_EQ(waveOutWrite(device, &buffer->m_header, sizeof(WAVEHDR)), WAVEOUT_OK);
  }
}

// Opens `device`, writes both buffers and closes at once. WOM_CLOSE comes inside the close,
// the second buffer is never done, no notice follows, and both leave the queue unmarked.
inline void CloseWithTwoQueued(unsigned device, CBuffer& first, CBuffer& second) {
  NoticeLog log;
  HWAVEOUT handle = nullptr;
  ASSERT_EQ(waveOutOpen(&handle, device, &TavelinWaveFormat(), NoticeLog::Proc,
                        reinterpret_cast<uintptr_t>(&log), CALLBACK_FUNCTION),
            WAVEOUT_OK);
  WriteFull(handle, {&first, &second});
  EXPECT_EQ(waveOutWrite(handle, &first.m_header, sizeof(WAVEHDR)), WAVEOUT_ERR_STILLPLAYING);
  ASSERT_EQ(waveOutClose(handle), WAVEOUT_OK);
  log.closeReturned = true;
  EXPECT_EQ(log.closed, 1);
  EXPECT_LT(log.done, 2) << "the second block cannot have been taken yet";
  SpinFor(400);
  EXPECT_EQ(log.afterClose, 0);
  for (CBuffer* buffer : {&first, &second})
    EXPECT_EQ(buffer->m_header.dwFlags & (WHDR_INQUEUE | WHDR_DISCARDED), 0u);
  EXPECT_EQ(waveOutWrite(handle, &first.m_header, sizeof(WAVEHDR)), WAVEOUT_ERR_INVALHANDLE);
}
