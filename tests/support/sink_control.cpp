/*
 * Changes a running sound server over short-lived client connections: it unloads or loads a null
 * sink, or kills the streams on one. RunOnServer connects, turns the main loop and calls the given
 * function once the context is ready; that function sends requests whose callbacks report through
 * the flags done and ok. Those flags live on RunOnServer's stack, so pointers to them hold only
 * during that call. Callbacks run in the calling thread, so no lock is needed.
 */
#include "sink_control.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

// Runs `start` on a fresh connection and the loop until `done` is set or five seconds pass.
bool RunOnServer(const std::function<void(pa_context*, bool* done, bool* ok)>& start) {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "tavelin-test-control");
  bool done = false, ok = false, started = false;
  pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  // The iteration does not block, so the sleep sets the pace: 5000 rounds of 1 ms make the five
  // seconds.
  for (int i = 0; i < 5000 && !done; ++i) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state)) break;
    // The context stays ready for many rounds, but the requests must be sent only once.
    if (state == PA_CONTEXT_READY && !started) {
      started = true;
      start(context, &done, &ok);
    }
    pa_mainloop_iterate(loop, 0, nullptr);
    usleep(1000);
  }
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  // A timeout or a lost connection leaves done false and so counts as a failure.
  return done && ok;
}

struct Request {
  bool* done;
  bool* ok;
  std::string name;
  pa_context* context;
};

}  // namespace

bool UnloadSink(const std::string& name) {
  // Lives outside the lambda, which returns before the callbacks are run with this address.
  Request request{nullptr, nullptr, name, nullptr};
  return RunOnServer([&](pa_context* context, bool* done, bool* ok) {
    request = {done, ok, name, context};
    pa_operation_unref(pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context* c, const pa_sink_info* info, int eol, void* userdata) {
          auto* r = static_cast<Request*>(userdata);
          if (eol < 0) *r->done = true;  // no such sink
          // The call that ends the list carries no info. After a sink was found it stops here and
          // leaves done to the unload callback, so the wait lasts until the module is gone or the
          // server refuses.
          if (!info) return;
          pa_operation_unref(pa_context_unload_module(
              c, info->owner_module,
              [](pa_context*, int success, void* u) {
                auto* req = static_cast<Request*>(u);
                *req->ok = success;
                *req->done = true;
              },
              r));
        },
        &request));
  });
}

bool LoadSink(const NullSink& sink) {
  Request request{nullptr, nullptr, sink.name, nullptr};
  const std::string arguments = "sink_name=" + sink.name +
                                " format=s16le rate=44100 channels=1 "
                                "sink_properties=\"device.description='" +
                                sink.description + "'\"";
  return RunOnServer([&](pa_context* context, bool* done, bool* ok) {
    request = {done, ok, sink.name, context};
    pa_operation_unref(pa_context_load_module(
        context, "module-null-sink", arguments.c_str(),
        [](pa_context*, uint32_t index, void* userdata) {
          auto* r = static_cast<Request*>(userdata);
          *r->ok = index != PA_INVALID_INDEX;
          *r->done = true;
        },
        &request));
  });
}

bool EndStreamsOn(const std::string& name) {
  // First the sink's index and every playback stream with the sink it plays on (the server
  // answers in order: the sink, then the streams), then the kills.
  struct Listing {
    uint32_t sink = PA_INVALID_INDEX;
    std::vector<std::pair<uint32_t, uint32_t>> streams;  // stream, its sink
    bool* done = nullptr;
    bool* ok = nullptr;
  } listing;
  const bool listed = RunOnServer([&](pa_context* context, bool* done, bool* ok) {
    listing.done = done;
    listing.ok = ok;
    pa_operation_unref(pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context*, const pa_sink_info* info, int, void* userdata) {
          if (info) static_cast<Listing*>(userdata)->sink = info->index;
        },
        &listing));
    pa_operation_unref(pa_context_get_sink_input_info_list(
        context,
        [](pa_context*, const pa_sink_input_info* input, int eol, void* userdata) {
          auto* l = static_cast<Listing*>(userdata);
          if (input) l->streams.emplace_back(input->index, input->sink);
          // eol is 0 for each stream, positive at the end of the list and negative on an error, so
          // only the last call finishes the request.
          if (eol == 0) return;
          *l->ok = eol > 0;
          *l->done = true;
        },
        &listing));
  });
  std::vector<uint32_t> ending;
  for (const auto& [stream, sink] : listing.streams)
    if (sink == listing.sink) ending.push_back(stream);
  // An empty list must stop here: without a kill request no callback would set done, and the
  // second connection would wait out its full five seconds.
  if (!listed || listing.sink == PA_INVALID_INDEX || ending.empty()) return false;

  struct Kills {
    size_t left = 0;
    bool refused = false;
    bool* done = nullptr;
    bool* ok = nullptr;
  } kills;
  return RunOnServer([&](pa_context* context, bool* done, bool* ok) {
    kills = {ending.size(), false, done, ok};
    for (uint32_t stream : ending)
      pa_operation_unref(pa_context_kill_sink_input(
          context, stream,
          [](pa_context*, int success, void* userdata) {
            auto* k = static_cast<Kills*>(userdata);
            k->refused |= !success;
            // Only the last answer sets the flags: with three streams, left goes from 3 to 2, 1
            // and 0. One refusal makes the whole result false, though the other streams may have
            // ended.
            if (--k->left > 0) return;
            *k->ok = !k->refused;
            *k->done = true;
          },
          &kills));
  });
}
