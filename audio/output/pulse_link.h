#pragma once
// The connection to the sound server. It connects on its own, connects again with a
// growing pause (100 ms up to 2 s) after the server went away or did not answer, and keeps
// the list of sinks current by following the server's sink events.
//
// Threads: every call with the mainloop lock held; the listener is called on the
// library's thread, lock held, and must not call back into the link.

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <string>
#include <vector>

struct PulseSink {
  uint32_t index = 0;
  std::string name;
  std::string description;
  bool operator==(const PulseSink&) const = default;
};

class PulseLink {
 public:
  enum class State { Connecting, Ready, Down };

  class Listener {
   public:
    virtual ~Listener() = default;
    // The connection broke; streams of the old context are dead.
    virtual void OnServerLost() = 0;
    // A sink list arrived: the first after connecting, one that differs from the last, or
    // the list of a retry (`retry`: the sinks are the same).
    virtual void OnSinksChanged(bool retry) = 0;
  };

  PulseLink(pa_threaded_mainloop* loop, Listener* listener);
  ~PulseLink();
  PulseLink(const PulseLink&) = delete;
  PulseLink& operator=(const PulseLink&) = delete;

  // Ready: connected and the sinks listed. Down: waiting before the next attempt.
  State CurrentState() const { return m_state; }
  // When the attempt under way began (pa_rtclock_now), while connecting.
  pa_usec_t ConnectingSince() const { return m_connectingSince; }
  // Connects at once if down, instead of waiting out the pause.
  void Hurry();
  // Asks for the sink list anew; Listings() counts the lists that arrived.
  void Relist();
  // A stream failed on a sink that may still be listed (a server that lists a sink before
  // it takes streams): lists again after a pause that grows with every call, and tells the
  // listener even if nothing changed.
  void RetryLater();
  uint64_t Listings() const { return m_listings; }

  pa_context* Context() const { return m_state == State::Ready ? m_context : nullptr; }
  // Sinks in ascending index, as last listed; empty unless ready.
  const std::vector<PulseSink>& Sinks() const { return m_sinks; }
  // The server plays in graph cycles (PipeWire's pulse server), as it said when connected.
  bool InGraphCycles() const { return m_graph; }
  // The library's words for the last failure.
  const std::string& LastError() const { return m_lastError; }

 private:
  static void OnContextState(pa_context* context, void* self);
  static void OnSinkEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* self);
  static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self);
  static void OnServerInfo(pa_context*, const pa_server_info* info, void* self);
  static void OnTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);

  void Connect();
  void GiveUp();
  void DropContext();
  void ArmTimer(pa_usec_t after);

  pa_threaded_mainloop* m_loop;
  pa_mainloop_api* m_api;
  Listener* m_listener;
  pa_context* m_context = nullptr;
  State m_state = State::Down;
  // Next attempt when down; time-out when connecting; a retry's list when ready.
  pa_time_event* m_timer = nullptr;
  pa_usec_t m_pause = 0;
  pa_usec_t m_retryPause = 0;
  pa_usec_t m_connectingSince = 0;
  bool m_tellAnyway = false;  // the next list goes to the listener, changed or not
  bool m_graph = false;       // what InGraphCycles() says
  std::vector<PulseSink> m_sinks;
  std::vector<PulseSink> m_incoming;  // the list being received
  uint64_t m_listings = 0;
  std::string m_lastError;
};
