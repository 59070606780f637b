#pragma once
// What the audio path is doing, read the same way by the dialog and the command line:
// the counters since Start, the open device's status, the level, and how long nothing
// has arrived.
//
// Threads: UI thread only. Sampling reads the counters (atomics bumped elsewhere) and
// asks the output layer for the device's status; the per-datagram path does no more than
// bump counters, so silence is seen here, as a received counter that stops moving.

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "audio/output/waveout.h"
#include "audio/receiver_stats.h"

struct CReceiverStats;
struct CWaveOutContext;

struct StatusSample {
  enum class State { Idle, Listening, Playing, NoServer, DeviceGone };

  State state = State::Idle;
  bool running = false;
  quint16 port = 0;
  uint64_t received = 0;
  uint64_t played = 0;
  uint64_t dropped = 0;
  uint64_t lost = 0;
  uint64_t truncated = 0;
  uint64_t empty = 0;
  uint64_t refused = 0;
  uint64_t bytesPlayed = 0;
  std::optional<SenderId> lastSender;  // nobody yet when empty
  uint32_t senders = 0;
  // The device's figures as last read while it was open; the peak only of that read.
  WAVEOUTSTATUS device;
  int64_t quietMs = 0;  // since the last datagram arrived, or since Start
};

class CStatusModel {
  Q_DECLARE_TR_FUNCTIONS(CStatusModel)

 public:
  // Monotonic milliseconds.
  using Clock = std::function<int64_t()>;
  // Nothing for this long while running is worth saying.
  static constexpr int64_t kQuietMs = 2000;

  // Reads `stats` and the device `device` has open; neither is owned. Without a clock, the
  // steady clock.
  CStatusModel(const CReceiverStats& stats, const CWaveOutContext& device, Clock clock = {});

  // Reception began on `port` / ended.
  void Start(quint16 port);
  void Stop();

  // Reads everything once. The device's peak restarts with every read, so one refresh
  // makes one call.
  const StatusSample& Sample();
  const StatusSample& Last() const { return m_last; }

  // Texts of a sample.
  static QString StateText(const StatusSample& sample);
  // "Received N", "Played N", "Dropped N", "Lost N", "Over-long N", "Empty N",
  // "Refused N".
  static QStringList CounterTexts(const StatusSample& sample);
  static QString CountersText(const StatusSample& sample);
  // Underruns, and the rate control's figures where the backend measures them.
  static QStringList DeviceTexts(const StatusSample& sample);
  static QString DeviceText(const StatusSample& sample);
  static QString SenderText(const StatusSample& sample);
  // "-12.3 dBFS", or "silence".
  static QString LevelText(uint32_t peak);
  // Peak level in dBFS rounded to a tenth; nothing for silence.
  static std::optional<double> PeakDbfs(uint32_t peak);
  // All of it on one line, for a log.
  static QString StatusLine(const StatusSample& sample);
  // The figures for scripts, not translated: received=N played=N dropped=N truncated=N
  // empty=N underruns=N refused=N, where dropped counts the lost ones too.
  static QString SummaryLine(const StatusSample& sample);

 private:
  const CReceiverStats& m_stats;
  const CWaveOutContext& m_device;
  Clock m_clock;
  StatusSample m_last;
  int64_t m_lastChangeMs = 0;
};
