#include "sink_control.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <functional>

namespace {

// Runs `start` on a fresh connection and the loop until `done` is set or five seconds pass.
bool RunOnServer(const std::function<void(pa_context*, bool* done, bool* ok)>& start) {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "tavelin-test-control");
  bool done = false, ok = false, started = false;
  pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  for (int i = 0; i < 5000 && !done; ++i) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state)) break;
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
  Request request{nullptr, nullptr, name, nullptr};
  return RunOnServer([&](pa_context* context, bool* done, bool* ok) {
    request = {done, ok, name, context};
    pa_operation_unref(pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context* c, const pa_sink_info* info, int eol, void* userdata) {
          auto* r = static_cast<Request*>(userdata);
          if (eol < 0) *r->done = true;  // no such sink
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
  struct Kill {
    bool* done;
    bool* ok;
    uint32_t sink = PA_INVALID_INDEX;
    int pending = 0;  // kills not yet answered
    bool listed = false;
  } kill{};
  return RunOnServer([&](pa_context* context, bool* done, bool* ok) {
    kill.done = done;
    kill.ok = ok;
    pa_operation_unref(pa_context_get_sink_info_by_name(
        context, name.c_str(),
        [](pa_context* c, const pa_sink_info* info, int eol, void* userdata) {
          auto* k = static_cast<Kill*>(userdata);
          if (eol < 0) *k->done = true;  // no such sink
          if (!info) return;
          k->sink = info->index;
          pa_operation_unref(pa_context_get_sink_input_info_list(
              c,
              [](pa_context* c2, const pa_sink_input_info* input, int last, void* u) {
                auto* k2 = static_cast<Kill*>(u);
                if (last) {
                  k2->listed = true;
                  if (k2->pending == 0) *k2->done = true;
                  return;
                }
                if (input->sink != k2->sink) return;
                ++k2->pending;
                *k2->ok = true;
                pa_operation_unref(pa_context_kill_sink_input(
                    c2, input->index,
                    [](pa_context*, int success, void* u2) {
                      auto* k3 = static_cast<Kill*>(u2);
                      *k3->ok = *k3->ok && success;
                      --k3->pending;
                      if (k3->listed && k3->pending == 0) *k3->done = true;
                    },
                    k2));
              },
              k));
        },
        &kill));
  });
}
