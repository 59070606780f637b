#include "pipewire_server.h"

#include <pulse/pulseaudio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// Runs `loop` until `done` holds, the context fails or five seconds have passed.
template <class Done>
bool RunUntil(pa_mainloop* loop, pa_context* context, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
        std::chrono::steady_clock::now() > deadline)
      return false;
    if (pa_mainloop_prepare(loop, 20 * 1000) < 0 || pa_mainloop_poll(loop) < 0 ||
        pa_mainloop_dispatch(loop) < 0)
      return false;
  }
  return true;
}

}  // namespace

PrivatePipeWireServer::PrivatePipeWireServer(std::vector<NullSink> sinks, unsigned minQuantum)
    : TestSoundServer(std::move(sinks), "tavelin-pw") {
  // A bus without service activation: nothing starts that Kill would not know of.
  WriteFile(m_dir + "/bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path=" +
                m_dir +
                "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n");
  WriteFile(m_dir + "/pipewire/pipewire.conf.d/tavelin.conf",
            "context.properties = {\n  default.clock.rate = 44100\n"
            "  default.clock.allowed-rates = [ 44100 ]\n" +
                (minQuantum ? "  default.clock.min-quantum = " + std::to_string(minQuantum) + "\n"
                            : std::string()) +
                "}\n");
  WriteFile(m_dir + "/pipewire/pipewire-pulse.conf.d/tavelin.conf",
            "pulse.properties = {\n  server.address = [ \"unix:" + m_dir + "/native\" ]\n}\n");
  // No hardware of this machine is touched.
  WriteFile(m_dir + "/wireplumber/main.lua.d/60-tavelin.lua",
            "alsa_monitor.enabled = false\nv4l2_monitor.enabled = false\n"
            "libcamera_monitor.enabled = false\n");
  WriteFile(m_dir + "/wireplumber/bluetooth.lua.d/60-tavelin.lua",
            "bluez_monitor.enabled = false\n");
}

PrivatePipeWireServer::~PrivatePipeWireServer() { Kill(); }

const char* PrivatePipeWireServer::StartOnce() {
  const std::string socket = m_dir + "/native";
  return !Launch()                 ? "start-up"
         : !LoadSinks(socket)      ? "loading the sinks"
         : !RecordMonitors(socket) ? "recording the monitors"
                                   : nullptr;
}

bool PrivatePipeWireServer::Launch() {
  // Every start like the first: nothing left of the last run but the configuration.
  std::error_code error;
  for (const char* stale : {"/native", "/bus", "/run", "/state"})
    std::filesystem::remove_all(m_dir + stale, error);
  mkdir((m_dir + "/run").c_str(), 0700);
  m_bus = Spawn({"dbus-daemon", "--config-file=" + m_dir + "/bus.conf", "--nofork", "--nopidfile"},
                "bus.log");
  if (m_bus <= 0 || !WaitForPath(m_dir + "/bus", m_bus)) return false;
  // Only this server's own folders and bus, whatever the desktop around the test uses.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir + "/bus"},
      {"PIPEWIRE_RUNTIME_DIR", m_dir + "/run"},
      {"PIPEWIRE_REMOTE", ""},
      {"PULSE_SERVER", ""}};
  m_pipewire = Spawn({"pipewire"}, "pipewire.log", env);
  if (m_pipewire <= 0 || !WaitForPath(m_dir + "/run/pipewire-0", m_pipewire)) return false;
  m_session = Spawn({"wireplumber"}, "wireplumber.log", env);
  m_pulse = Spawn({"pipewire-pulse"}, "pipewire-pulse.log", env);
  return m_session > 0 && m_pulse > 0 && WaitForPath(m_dir + "/native", m_pulse);
}

bool PrivatePipeWireServer::LoadSinks(const std::string& socket) const {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* context = nullptr;
  // The pulse server's socket may be there a moment before it serves: connect again
  // until it answers (the sinks are loaded once, on the connection that did).
  bool ok = false;
  for (int attempt = 0; attempt < 50 && !ok; ++attempt) {
    if (context) {
      pa_context_unref(context);
      usleep(20 * 1000);
    }
    context = pa_context_new(pa_mainloop_get_api(loop), "tavelin-test");
    ok = pa_context_connect(context, ("unix:" + socket).c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >=
             0 &&
         RunUntil(loop, context, [&] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
  }
  if (!ok) std::fprintf(stderr, "pipewire server: its pulse server does not answer\n");
  struct State {
    size_t loaded = 0;
    bool failed = false;
    bool answered = false;
    std::vector<std::string> sinks;
    std::string defaultSink;
  } state;
  const auto run = [&](auto done) { return RunUntil(loop, context, done); };
  // In order, one after the other: the sinks are numbered as they are listed here.
  for (const NullSink& sink : Sinks()) {
    if (!ok) break;
    const size_t before = state.loaded;
    // The graph never takes back what a sink rendered: every sink here keeps it already.
    NullSink loaded = sink;
    loaded.noRewinds = false;
    pa_operation_unref(pa_context_load_module(
        context, "module-null-sink", NullSinkArguments(loaded).c_str(),
        [](pa_context*, uint32_t index, void* userdata) {
          auto* s = static_cast<State*>(userdata);
          s->failed |= index == PA_INVALID_INDEX;
          ++s->loaded;
        },
        &state));
    ok = run([&] { return state.loaded > before; }) && !state.failed;
    if (!ok) std::fprintf(stderr, "pipewire server: loading %s failed\n", sink.name.c_str());
  }
  // Ready once ours are the only sinks and the session manager, which links streams to
  // sinks, has chosen one of them as the default.
  const auto ours = [&](const std::string& name) {
    return std::any_of(Sinks().begin(), Sinks().end(),
                       [&](const NullSink& sink) { return sink.name == name; });
  };
  for (int attempt = 0; ok; ++attempt) {
    if (state.sinks.size() == Sinks().size() && ours(state.defaultSink)) break;
    if (attempt > 0) usleep(10 * 1000);
    state.sinks.clear();
    state.answered = false;
    pa_operation_unref(pa_context_get_sink_info_list(
        context,
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
          if (!eol) static_cast<State*>(userdata)->sinks.push_back(info->name);
        },
        &state));
    pa_operation_unref(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* userdata) {
          auto* s = static_cast<State*>(userdata);
          s->defaultSink = info->default_sink_name ? info->default_sink_name : "";
          s->answered = true;
        },
        &state));
    ok = run([&] { return state.answered; }) && attempt < 500;
  }
  if (!ok && state.answered) {
    std::string listed;
    for (const std::string& name : state.sinks) listed += " " + name;
    std::fprintf(stderr, "pipewire server: sinks%s, default sink \"%s\"\n", listed.c_str(),
                 state.defaultSink.c_str());
  }
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return ok;
}

void PrivatePipeWireServer::Kill() {
  StopMonitors();
  for (pid_t* pid : {&m_pulse, &m_session, &m_pipewire, &m_bus}) EndProcess(*pid);
}
