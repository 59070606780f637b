/*
 * Keeps one context to the sound server and a current list of its sinks. Connect starts an
 * attempt, OnContextState subscribes to sink events and requests the first list once the context
 * is ready, and OnSinkInfo gathers the entries and turns the link Ready when that list ends.
 * Failures and the connect time-out go to GiveUp, which arms the timer that leads back to Connect.
 * A single timer serves every state, so m_state decides what its expiry means and the two must
 * change together.
 */
#include "audio/output/pulse_link.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr pa_usec_t kFirstPause = 100 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kLongestPause = 2 * PA_USEC_PER_SEC;
// A server that takes the connection but never answers is given up after this long.
constexpr pa_usec_t kConnectTimeout = 5 * PA_USEC_PER_SEC;

}  // namespace

PulseLink::PulseLink(pa_threaded_mainloop* loop, Listener* listener)
    : m_loop(loop), m_api(pa_threaded_mainloop_get_api(loop)), m_listener(listener) {
  // Created unarmed, and before Connect, which arms it whether the attempt starts or fails at
  // once.
  m_timer = m_api->time_new(m_api, nullptr, &PulseLink::OnTimer, this);
  m_pause = m_retryPause = kFirstPause;
  Connect();
}

PulseLink::~PulseLink() {
  // The context goes first, since its callbacks can still arm the timer.
  DropContext();
  m_api->time_free(m_timer);
}

void PulseLink::Hurry() {
  // In the other states Connect would throw away a context that is in use or still being set up.
  if (m_state == State::Down) Connect();
}

void PulseLink::Relist() {
  if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY) return;
  if (pa_operation* op = pa_context_get_sink_info_list(m_context, &PulseLink::OnSinkInfo, this))
    pa_operation_unref(op);
}

void PulseLink::RetryLater() {
  if (m_state != State::Ready) return;  // a new connection lists anyway
  // A further call before the timer fires restarts it with the longer pause, so streams that fail
  // together share one listing.
  ArmTimer(m_retryPause);
  m_retryPause = std::min(m_retryPause * 2, kLongestPause);
}

void PulseLink::ArmTimer(pa_usec_t after) {
  timeval when;
  pa_timeval_add(pa_gettimeofday(&when), after);
  m_api->time_restart(m_timer, &when);
}

void PulseLink::Connect() {
  DropContext();
  m_state = State::Connecting;
  m_connectingSince = pa_rtclock_now();
  m_context = pa_context_new(m_api, "Tavelin");
  if (!m_context) {
    m_lastError = "cannot create a context";
    return GiveUp();
  }
  pa_context_set_state_callback(m_context, &PulseLink::OnContextState, this);
  if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    m_lastError = pa_strerror(pa_context_errno(m_context));
    return GiveUp();
  }
  ArmTimer(kConnectTimeout);
}

// Not connected; the next attempt follows after a pause that grows with every failure.
void PulseLink::GiveUp() {
  // Read before the state is overwritten: the listener hears of a loss only if the link had been
  // Ready, not for each failed attempt.
  const bool wasReady = m_state == State::Ready;
  DropContext();
  m_state = State::Down;
  m_sinks.clear();
  m_incoming.clear();
  ArmTimer(m_pause);
  // Successive waits are 100, 200, 400, 800, 1600 and then 2000 ms. Only a complete first list
  // resets them, so a server that accepts the connection but never lists its sinks still meets
  // growing pauses.
  m_pause = std::min(m_pause * 2, kLongestPause);
  pa_threaded_mainloop_signal(m_loop, 0);
  if (wasReady) m_listener->OnServerLost();
}

void PulseLink::DropContext() {
  if (!m_context) return;
  // Disconnecting moves the context to the terminated state; with the callback still set, that
  // would enter GiveUp again from within this function.
  pa_context_set_state_callback(m_context, nullptr, nullptr);
  pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
  pa_context_disconnect(m_context);
  pa_context_unref(m_context);
  m_context = nullptr;
}

void PulseLink::OnContextState(pa_context* context, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      pa_context_set_subscribe_callback(context, &PulseLink::OnSinkEvent, self);
      if (pa_operation* op =
              pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr))
        pa_operation_unref(op);
      // Answered in order: the server's name is known once the first list is in.
      if (pa_operation* op = pa_context_get_server_info(context, &PulseLink::OnServerInfo, self))
        pa_operation_unref(op);
      self->Relist();  // Ready once the first list is in
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      self->m_lastError = pa_strerror(pa_context_errno(context));
      // The library keeps the context alive for the rest of this callback.
      self->GiveUp();
      break;
    default:
      break;
  }
}

void PulseLink::OnSinkEvent(pa_context*, pa_subscription_event_type_t type, uint32_t,
                            void* userdata) {
  // Only sinks coming and going matter; changes (volume and the like) are frequent.
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE)
    static_cast<PulseLink*>(userdata)->Relist();
}

void PulseLink::OnServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
  const char* name = info && info->server_name ? info->server_name : "";
  static_cast<PulseLink*>(userdata)->m_graph = std::strstr(name, "PipeWire") != nullptr;
}

void PulseLink::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  if (eol < 0) {  // the list failed; a later one will do
    self->m_incoming.clear();
    return;
  }
  // The library calls once for each sink with eol at 0, then once more with a positive eol and no
  // info.
  if (!eol) {
    self->m_incoming.push_back(
        {info->index, info->name, info->description ? info->description : info->name});
    return;
  }
  // Sorted so that the comparison with the last list does not depend on the order the server sent.
  std::sort(self->m_incoming.begin(), self->m_incoming.end(),
            [](const PulseSink& a, const PulseSink& b) { return a.index < b.index; });
  const bool first = self->m_state != State::Ready;
  const bool changed = first || self->m_incoming != self->m_sinks;
  // Needs the old m_sinks, so it is settled before the move below. With the flag set, an identical
  // list gives retry true; a differing one counts as a plain change and resets the retry pause.
  const bool retry = !changed && self->m_tellAnyway;
  if (changed) self->m_retryPause = kFirstPause;
  self->m_tellAnyway = false;
  self->m_sinks = std::move(self->m_incoming);
  self->m_incoming.clear();
  ++self->m_listings;
  if (first) {
    self->m_state = State::Ready;
    self->m_pause = kFirstPause;
    // Disarms the connect time-out, which would otherwise expire in Ready and pass for a retry.
    self->m_api->time_restart(self->m_timer, nullptr);
  }
  pa_threaded_mainloop_signal(self->m_loop, 0);
  if (changed || retry) self->m_listener->OnSinksChanged(retry);
}

void PulseLink::OnTimer(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  if (self->m_state == State::Down) {
    self->Connect();
  } else if (self->m_state == State::Connecting) {
    self->m_lastError = "no answer";
    self->GiveUp();
  } else {
    self->m_tellAnyway = true;
    self->Relist();
  }
}
