/*
 * Gathers the receiver's counters and the device's status into one StatusSample and turns samples
 * into text. Start() begins a fresh sample, each Sample() call updates it in place, and Stop()
 * marks it idle but keeps its figures. Silence is measured by comparing the received counter with
 * the previous call's, so the result depends on Sample() being called regularly. The text
 * functions are static and work from their arguments alone.
 */
#include "app/status_model.h"

#include <chrono>
#include <cmath>

#include "audio/buffer_pool.h"
#include "audio/receiver_stats.h"

namespace {

// Its origin is arbitrary, so only differences mean anything; setting the system's time does not
// disturb them.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QString Joined(const QStringList& parts) { return parts.join(QStringLiteral(" · ")); }

}  // namespace

// An empty std::function would throw when called, so SteadyMs takes its place here. Both
// references must outlive the model.
CStatusModel::CStatusModel(const CReceiverStats& stats, const CWaveOutContext& device, Clock clock)
    : m_stats(stats), m_device(device), m_clock(clock ? std::move(clock) : Clock(SteadyMs)) {}

// Replaces the whole sample, so nothing of an earlier run shows, and counts the quiet time from
// now.
void CStatusModel::Start(quint16 port) {
  m_last = StatusSample{};
  m_last.running = true;
  m_last.port = port;
  m_last.state = StatusSample::State::Listening;
  m_lastChangeMs = m_clock();
}

void CStatusModel::Stop() {
  m_last.running = false;
  m_last.state = StatusSample::State::Idle;
}

const StatusSample& CStatusModel::Sample() {
  StatusSample& s = m_last;
  const uint64_t before = s.received;
  // Relaxed loads, each on its own: the figures may be from slightly different moments, and no sum
  // across them need agree exactly.
  s.received = m_stats.received.load(std::memory_order_relaxed);
  s.played = m_stats.played.load(std::memory_order_relaxed);
  s.dropped = m_stats.dropped.load(std::memory_order_relaxed);
  s.lost = m_stats.lost.load(std::memory_order_relaxed);
  s.truncated = m_stats.truncated.load(std::memory_order_relaxed);
  s.empty = m_stats.empty.load(std::memory_order_relaxed);
  s.refused = m_stats.refused.load(std::memory_order_relaxed);
  s.bytesPlayed = m_stats.bytesPlayed.load(std::memory_order_relaxed);
  s.lastSender = m_stats.LastSender();
  s.senders = m_stats.senders.load(std::memory_order_relaxed);

  const int64_t now = m_clock();
  // An arrival is dated to the call that notices it, so quietMs is only as fine as the interval
  // between calls.
  if (s.received != before) m_lastChangeMs = now;
  s.quietMs = now - m_lastChangeMs;

  // Cleared before the early return and the device read, so that an old level does not stay on
  // show when there is no new one.
  s.device.peak = 0;
  if (!s.running) return s;
  WAVEOUTSTATUS status;
  // Read into a local first: if the call fails, the earlier figures stay.
  if (m_device.m_hWaveOut &&
      waveOutGetStatus(m_device.m_hWaveOut, &status, sizeof status) == WAVEOUT_OK)
    s.device = status;
  using State = StatusSample::State;
  // Trouble with the device outranks the data flow. Otherwise a last arrival noticed 1999 ms ago
  // still means Playing, and 2000 ms means Listening.
  if (s.device.dwState == WAVEOUT_STATE_NOSERVER)
    s.state = State::NoServer;
  else if (s.device.dwState == WAVEOUT_STATE_GONE)
    s.state = State::DeviceGone;
  else if (s.received > 0 && s.quietMs < kQuietMs)
    s.state = State::Playing;
  else
    s.state = State::Listening;
  return s;
}

// Idle returns at once, so a stopped receiver never gets the "no data" ending.
QString CStatusModel::StateText(const StatusSample& sample) {
  QString text;
  switch (sample.state) {
    case StatusSample::State::Idle:
      return tr("Idle");
    case StatusSample::State::Listening:
      text = tr("Listening on UDP port %1").arg(sample.port);
      break;
    case StatusSample::State::Playing:
      text = tr("Playing");
      break;
    case StatusSample::State::NoServer:
      text = tr("Waiting for the sound server");
      break;
    case StatusSample::State::DeviceGone:
      text = tr("Device gone, waiting for it");
      break;
  }
  // Whole seconds, rounded down: 3500 ms reads as 3 s.
  if (sample.quietMs >= kQuietMs)
    text = tr("%1; no data for %2 s").arg(text).arg(sample.quietMs / 1000);
  return text;
}

// CStatusPanel places these by position, so a change of order or number must be matched there.
QStringList CStatusModel::CounterTexts(const StatusSample& s) {
  return {tr("Received %1").arg(s.received),   tr("Played %1").arg(s.played),
          tr("Dropped %1").arg(s.dropped),     tr("Lost %1").arg(s.lost),
          tr("Over-long %1").arg(s.truncated), tr("Empty %1").arg(s.empty),
          tr("Refused %1").arg(s.refused)};
}

QString CStatusModel::CountersText(const StatusSample& sample) {
  return Joined(CounterTexts(sample));
}

QStringList CStatusModel::DeviceTexts(const StatusSample& sample) {
  const WAVEOUTSTATUS& d = sample.device;
  QStringList parts{tr("Underruns %1").arg(d.underruns)};
  // A negative delay stands for no measurement and leaves only the underruns; the target is
  // checked separately. 12300 us shows as 12.3 ms.
  if (d.delayUs >= 0) {
    parts << tr("delay %1 ms").arg(d.delayUs / 1000.0, 0, 'f', 1);
    if (d.targetUs >= 0) parts << tr("target %1 ms").arg(d.targetUs / 1000.0, 0, 'f', 1);
    parts << tr("%1 ppm").arg(d.correctionPpm) << tr("catch-ups %1").arg(d.catchUps);
  }
  return parts;
}

QString CStatusModel::DeviceText(const StatusSample& sample) { return Joined(DeviceTexts(sample)); }

QString CStatusModel::SenderText(const StatusSample& sample) {
  if (!sample.lastSender) return tr("No sender yet");
  const CNetAddress& address = sample.lastSender->address;
  // An IPv6 address in brackets, so that its port cannot be read as part of it.
  const QString host = QString::fromStdString(address.ToString());
  const QString text = tr("From %1:%2")
                           .arg(address.IsIpv4() ? host : QStringLiteral("[%1]").arg(host))
                           .arg(sample.lastSender->port);
  if (sample.senders < 2) return text;
  // From kMaxSenders upward the number is given as a lower bound.
  const QString count = sample.senders >= CReceiverStats::kMaxSenders
                            ? tr("%1 or more").arg(CReceiverStats::kMaxSenders)
                            : QString::number(sample.senders);
  return Joined(
      {text, tr("%1 senders since Start: two senders at once mix into noise").arg(count)});
}

// Works in tenths of a dB, hence 200 rather than 20: a peak of 16384 gives -60.2, rounded to -60,
// so -6.0 dBFS. Zero is taken out first because it has no logarithm, and peaks above 32768 count
// as full scale, 0.0.
std::optional<double> CStatusModel::PeakDbfs(uint32_t peak) {
  if (peak == 0) return std::nullopt;
  const double tenths = std::round(200.0 * std::log10(std::min(peak, 32768u) / 32768.0));
  return tenths == 0 ? 0.0 : tenths / 10;  // no "-0.0"
}

QString CStatusModel::LevelText(uint32_t peak) {
  const std::optional<double> dbfs = PeakDbfs(peak);
  return dbfs ? tr("%1 dBFS").arg(*dbfs, 0, 'f', 1) : tr("silence");
}

// The bar separates the groups, since the dot already separates figures within a group.
QString CStatusModel::StatusLine(const StatusSample& sample) {
  return QStringList{StateText(sample), CountersText(sample), DeviceText(sample),
                     SenderText(sample), LevelText(sample.device.peak)}
      .join(QStringLiteral(" | "));
}

// With 3 dropped and 2 lost this prints dropped=5, where CounterTexts shows the two apart.
QString CStatusModel::SummaryLine(const StatusSample& s) {
  return QStringLiteral(
             "received=%1 played=%2 dropped=%3 truncated=%4 empty=%5 underruns=%6 refused=%7")
      .arg(s.received)
      .arg(s.played)
      .arg(s.dropped + s.lost)
      .arg(s.truncated)
      .arg(s.empty)
      .arg(s.device.underruns)
      .arg(s.refused);
}
