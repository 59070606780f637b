/*
 * Plays through PulseAudio's threaded main loop, whose lock is shared by the caller's thread and
 * the library's. ReadDevices stores the sink names by number, Open looks a number up there, starts
 * a stream and waits until it plays, and Write queues headers on it. When the server or a sink
 * goes away, the device stays open without a stream and refuses writes; a later sink list starts
 * it again under the same sink name. WOM_OPEN and WOM_CLOSE come on the caller's thread without
 * the lock, while headers may also complete on the library's thread with it held.
 */
#include "audio/output/pulse_backend.h"

#include <pulse/pulseaudio.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/output/pulse_device.h"
#include "audio/output/pulse_link.h"

namespace {

using Clock = std::chrono::steady_clock;

class PulseWaveBackend final : public IWaveBackend, private PulseLink::Listener {
 public:
  explicit PulseWaveBackend(PulseLatency latency) : m_latency(latency) {
    m_loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(m_loop, "tavelin-audio");
    // The loop's thread needs this lock before it can dispatch anything, so no listener call
    // arrives before m_link is set.
    Locker lock(m_loop);
    pa_threaded_mainloop_start(m_loop);
    m_link = std::make_unique<PulseLink>(m_loop, static_cast<PulseLink::Listener*>(this));
  }

  ~PulseWaveBackend() override {
    // Goes through a copy, because Close erases from m_open. The devices go first: releasing their
    // streams still uses the link's context and the loop.
    for (WaveOutDevice* dev : std::set<WaveOutDevice*>(m_open)) Close(dev);
    pa_threaded_mainloop_lock(m_loop);
    m_link.reset();
    pa_threaded_mainloop_unlock(m_loop);
    // Stopping joins the loop's thread, which needs the lock to finish: called with the lock held,
    // this would deadlock.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
  }

  MMRESULT ReadDevices(std::vector<WaveDeviceInfo>& devices) override {
    devices.clear();
    Locker lock(m_loop);
    // Cleared before anything can fail: after a failed read Open refuses every number rather than
    // use an outdated one.
    m_sinks.clear();
    const Clock::time_point deadline = Deadline();
    if (const MMRESULT up = AwaitServer(deadline); up != WAVEOUT_OK) return up;
    // A fresh list: a sink added a moment ago must be in it.
    const uint64_t before = m_link->Listings();
    m_link->Relist();
    // A lost context ends the wait as well, since its listing would never come; the check below
    // tells the two apart.
    if (!WaitUntil(deadline, [&] { return m_link->Listings() != before || !m_link->Context(); }))
      return WAVEOUT_ERR_TIMEOUT;
    if (!m_link->Context()) return Fail(WAVEOUT_ERR_NOSERVER);
    for (const PulseSink& sink : m_link->Sinks()) {
      m_sinks.push_back(sink.name);
      devices.push_back({sink.name, QString::fromStdString(sink.description).toStdU16String()});
    }
    return WAVEOUT_OK;
  }

  MMRESULT Open(unsigned device, const PCMWAVEFORMAT& format, WAVEOUTPROC callback,
                uintptr_t instance, HWAVEOUT* out) override {
    Locker lock(m_loop);
    // A server that is away explains an empty list better than the device number does.
    const Clock::time_point deadline = Deadline();
    if (const MMRESULT up = AwaitServer(deadline); up != WAVEOUT_OK) return up;
    if (device >= m_sinks.size()) return WAVEOUT_ERR_BADDEVICEID;

    auto dev = std::make_unique<WaveOutDevice>();
    dev->loop = m_loop;
    dev->link = m_link.get();
    dev->sink = m_sinks[device];
    dev->latency = m_latency;
    dev->rate = int(format.wf.nSamplesPerSec);
    dev->channels = format.wf.nChannels;
    dev->frameBytes = format.wf.nBlockAlign;
    dev->callback = callback;
    dev->instance = instance;
    dev->state = WAVEOUT_STATE_GONE;
    dev->drift = std::make_unique<DriftCorrector>(dev->rate, dev->channels);
    dev->drift->SetEnabled(!m_exact);
    if (!StartStream(dev.get(), m_link->Context())) return Fail(WAVEOUT_ERR_FAILED);
    // OnStreamState sets the state to playing, or drops the stream on failure, and signals the
    // loop either way: a refused stream ends the wait early, and only a silent server uses up the
    // deadline.
    const bool settled =
        WaitUntil(deadline, [&] { return dev->state == WAVEOUT_STATE_PLAYING || !dev->stream; });
    if (dev->state != WAVEOUT_STATE_PLAYING) {
      // Ask before the stream goes: its error is the context's last one.
      const bool gone = m_link->Context() && pa_context_errno(m_link->Context()) == PA_ERR_NOENTITY;
      const MMRESULT result = !settled            ? WAVEOUT_ERR_TIMEOUT
                              : gone              ? WAVEOUT_ERR_BADDEVICEID
                              : m_link->Context() ? WAVEOUT_ERR_FAILED
                                                  : WAVEOUT_ERR_NOSERVER;
      // After a time-out nothing has reported an error, so the context's last one would describe
      // something else.
      if (result != WAVEOUT_ERR_TIMEOUT) Fail(result);
      ReleaseStream(dev.get());
      return result;
    }
    WaveOutDevice* opened = dev.release();
    // Inserted only once it plays, so that the listener methods below never restart or drop a
    // device that Open is still waiting for.
    m_open.insert(opened);
    *out = opened;
    lock.Unlock();
    callback(opened, WOM_OPEN, instance, 0, 0);
    return WAVEOUT_OK;
  }

  MMRESULT Write(HWAVEOUT dev, WAVEHDR* header) override {
    Locker lock(m_loop);
    // A refused header is not queued and gets no WOM_DONE; it stays with the caller.
    if (dev->state != WAVEOUT_STATE_PLAYING)
      return dev->state == WAVEOUT_STATE_GONE ? WAVEOUT_ERR_BADDEVICEID : WAVEOUT_ERR_NOSERVER;
    Enqueue(dev, header);
    return WAVEOUT_OK;
  }

  // Takes no lock, so it belongs on the thread that opens and closes devices. The handle is
  // compared, never dereferenced, so one already closed may be asked about.
  bool IsOpen(HWAVEOUT dev) override { return m_open.count(dev) != 0; }

  MMRESULT Close(HWAVEOUT dev) override {
    {
      Locker lock(m_loop);
      m_open.erase(dev);
      // Once the stream's callbacks are cleared under the lock, the library's thread cannot
      // reach this device again.
      ReleaseStream(dev);
    }
    dev->callback(dev, WOM_CLOSE, dev->instance, 0, 0);
    delete dev;
    return WAVEOUT_OK;
  }

  MMRESULT GetStatus(HWAVEOUT dev, WAVEOUTSTATUS& status) override {
    Locker lock(m_loop);
    status = WAVEOUTSTATUS{};
    status.dwState = dev->state;
    status.underruns = dev->underruns;
    status.bytesPlayed = dev->bytesPlayed;
    status.peak = dev->peak;
    // Each call reports the peak since the call before, so two pollers would take peaks from each
    // other.
    dev->peak = 0;
    FillDriftStatus(dev, status);
    return WAVEOUT_OK;
  }

  void NoteDropped(HWAVEOUT dev) override {
    // Lock-free, so the caller never waits for the loop. The next feed or block passes the time on
    // to the drift corrector; of several drops before that, only the last counts.
    dev->droppedAtUs.store(static_cast<int64_t>(pa_rtclock_now()), std::memory_order_relaxed);
  }

  void SetExact(bool exact) override {
    Locker lock(m_loop);
    m_exact = exact;
    for (WaveOutDevice* dev : m_open) dev->drift->SetEnabled(!exact);
  }

  void SetDeviceListProc(WAVEOUTLISTPROC proc, uintptr_t instance) override {
    Locker lock(m_loop);
    m_listProc = proc;
    m_listInstance = instance;
  }

 private:
  class Locker {
   public:
    explicit Locker(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(loop); }
    ~Locker() { Unlock(); }
    void Unlock() {
      if (m_loop) pa_threaded_mainloop_unlock(m_loop);
      m_loop = nullptr;
    }

   private:
    pa_threaded_mainloop* m_loop;
  };

  static Clock::time_point Deadline() {
    return Clock::now() + std::chrono::milliseconds(WAVEOUT_WAIT_MS);
  }

  // Waits, lock held, until `done` holds or the deadline passes. False on time-out.
  template <class Done>
  bool WaitUntil(Clock::time_point deadline, Done done) {
    // The loop's own wait has no time-out, so a timer event wakes it. Waiting releases the lock,
    // which lets callbacks change what `done` reads. The event points at this local and must be
    // freed before returning.
    struct Timer {
      pa_threaded_mainloop* loop;
      bool expired = false;
    } timer{m_loop};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), left.count() > 0 ? pa_usec_t(left.count()) : 0);
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
          auto* t = static_cast<Timer*>(userdata);
          t->expired = true;
          pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.expired) pa_threaded_mainloop_wait(m_loop);
    api->time_free(event);
    // Asked once more: a condition met just as the timer expired still counts as success.
    return done();
  }

  // Lock held. Connected and listed, or why not.
  MMRESULT AwaitServer(Clock::time_point deadline) {
    m_link->Hurry();
    // A server is given the wait once per attempt to connect: one that has not answered
    // the attempt under way within it is not waited for again.
    if (m_link->CurrentState() == PulseLink::State::Connecting) {
      // An attempt begun 300 ms ago gets the full wait less 300 ms; one older than the full wait
      // times out at once.
      const auto waited = std::chrono::microseconds(pa_rtclock_now() - m_link->ConnectingSince());
      deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(WAVEOUT_WAIT_MS) -
                                        std::chrono::duration_cast<Clock::duration>(waited));
    }
    if (!WaitUntil(deadline,
                   [&] { return m_link->CurrentState() != PulseLink::State::Connecting; }))
      return WAVEOUT_ERR_TIMEOUT;
    if (m_link->CurrentState() != PulseLink::State::Ready) {
      SetWaveOutErrorDetail(m_link->LastError());
      return WAVEOUT_ERR_NOSERVER;
    }
    return WAVEOUT_OK;
  }

  MMRESULT Fail(MMRESULT result) {
    pa_context* context = m_link->Context();
    SetWaveOutErrorDetail(context ? pa_strerror(pa_context_errno(context)) : m_link->LastError());
    return result;
  }

  // Library's thread, lock held.
  void OnServerLost() override {
    // Each queued header comes back through its callback inside this loop, so a callback must not
    // open or close devices: that would change the set being walked.
    for (WaveOutDevice* dev : m_open) DropStream(dev, WAVEOUT_STATE_NOSERVER);
    if (m_listProc) m_listProc(m_listInstance);
  }

  void OnSinksChanged(bool retry) override {
    // A waiting device plays again on a sink of its name, never on another one.
    for (WaveOutDevice* dev : m_open) {
      if (dev->stream) continue;
      for (const PulseSink& sink : m_link->Sinks()) {
        if (sink.name == dev->sink) {
          // Success only means the stream is connecting: the state stays as it was, and writes are
          // refused, until the stream reports ready.
          if (!StartStream(dev, m_link->Context())) {
            dev->state = WAVEOUT_STATE_GONE;
            m_link->RetryLater();
          }
          break;
        }
      }
    }
    if (m_listProc && !retry) m_listProc(m_listInstance);
  }

  PulseLatency m_latency;
  pa_threaded_mainloop* m_loop = nullptr;
  std::unique_ptr<PulseLink> m_link;
  std::vector<std::string> m_sinks;  // sink names of the list as last read: the numbering
  std::set<WaveOutDevice*> m_open;   // changed on the UI thread with the lock held
  WAVEOUTLISTPROC m_listProc = nullptr;
  uintptr_t m_listInstance = 0;
  // Kept for devices opened later; SetExact itself switches those already open.
  bool m_exact = false;
};

}  // namespace

std::unique_ptr<IWaveBackend> MakePulseWaveBackend(PulseLatency latency) {
  return std::make_unique<PulseWaveBackend>(latency);
}
