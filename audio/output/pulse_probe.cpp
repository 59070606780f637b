/*
 * Makes one connection attempt to a PulseAudio server on a private main loop, driven by hand on
 * the calling thread, and sums up how far it got before the deadline.
 */
#include "audio/output/pulse_probe.h"

#include <pulse/pulseaudio.h>

#include <chrono>

PulseProbe ProbePulseServer(int timeoutMs) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return PulseProbe::kAbsent;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Tavelin probe");
  bool ready = false;
  bool taken = false;  // past connecting: a server is at the other end
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) ready = true;
      if (ready || !PA_CONTEXT_IS_GOOD(state)) break;
      // Set anew each pass, but a failed state leaves the loop above first, so the last live state
      // counts: failing or timing out while authorizing gives kSilent, while still connecting
      // gives kAbsent.
      taken = state == PA_CONTEXT_AUTHORIZING || state == PA_CONTEXT_SETTING_NAME;
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      // One wait of at most the time left, then whatever became ready.
      if (pa_mainloop_prepare(loop, static_cast<int>(left)) < 0 || pa_mainloop_poll(loop) < 0 ||
          pa_mainloop_dispatch(loop) < 0)
        break;
    }
  }
  // The context runs on the loop's API, so it must go before the loop is freed.
  if (context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_mainloop_free(loop);
  return ready ? PulseProbe::kAnswers : taken ? PulseProbe::kSilent : PulseProbe::kAbsent;
}
