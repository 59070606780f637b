// A playback device without a sound card, for tests: an ALSA external PCM whose clock
// consumes frames at the configured rate, like a card, and appends every frame it played
// to a file, like a monitor. A block left in the buffer at drop was not played and is not
// recorded.
//
//   pcm.name { type tavelin_paced  file "played.raw"  timeline "starts.txt"  rate 44100
//              vanish_after 0 }
//
// `rate` is the only rate offered (44100 when left out); `vanish_after` makes the device
// go away (ENODEV) once that many frames were written; `timeline` gets a line at every
// start, "<CLOCK_MONOTONIC ns> <frames recorded before>", which dates every recorded
// frame. Formats: s16le mono only.
//
// Threads: whatever thread uses the PCM; ALSA calls one callback at a time.

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kFrameBytes = 2;

struct Paced {
  snd_pcm_ioplug_t io{};
  unsigned rate = 44100;
  long vanishAfter = -1;
  FILE* played = nullptr;
  FILE* timeline = nullptr;
  unsigned long long recorded = 0;  // frames in `played`
  int timer = -1;
  std::vector<char> ring;
  // Positions since the last prepare: frames written in, frames the clock consumed.
  snd_pcm_uframes_t queued = 0, consumed = 0;
  long accepted = 0;
  bool running = false;
  int64_t startNs = 0;
  snd_pcm_uframes_t startPos = 0;
};

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

Paced* Self(snd_pcm_ioplug_t* io) { return static_cast<Paced*>(io->private_data); }

// Records frames up to `to` as played.
void Advance(Paced* p, snd_pcm_uframes_t to) {
  const snd_pcm_uframes_t size = p->io.buffer_size;
  while (p->consumed < to) {
    const snd_pcm_uframes_t at = p->consumed % size;
    const snd_pcm_uframes_t run = std::min(to - p->consumed, size - at);
    if (p->played) fwrite(p->ring.data() + at * kFrameBytes, kFrameBytes, run, p->played);
    p->consumed += run;
    p->recorded += run;
  }
  if (p->played) fflush(p->played);
}

snd_pcm_uframes_t Due(Paced* p) {
  return p->startPos +
         static_cast<snd_pcm_uframes_t>((NowNs() - p->startNs) * p->rate / 1000000000LL);
}

int Start(snd_pcm_ioplug_t* io) {
  Paced* p = Self(io);
  p->running = true;
  p->startNs = NowNs();
  p->startPos = p->consumed;
  const long periodNs = static_cast<long>(io->period_size * 1000000000ULL / p->rate);
  const itimerspec every{{0, periodNs}, {0, periodNs}};
  timerfd_settime(p->timer, 0, &every, nullptr);
  if (p->timeline) {
    fprintf(p->timeline, "%lld %llu\n", static_cast<long long>(p->startNs), p->recorded);
    fflush(p->timeline);
  }
  return 0;
}

// The clock stops, after recording what it played until now.
void Halt(Paced* p) {
  if (p->running) Advance(p, std::min(Due(p), p->queued));
  p->running = false;
  const itimerspec never{};
  timerfd_settime(p->timer, 0, &never, nullptr);
}

int Stop(snd_pcm_ioplug_t* io) {
  Halt(Self(io));
  return 0;
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
  Paced* p = Self(io);
  if (!p->running) return static_cast<snd_pcm_sframes_t>(p->consumed);
  const snd_pcm_uframes_t due = Due(p);
  // Past the last frame written: the device ran dry, as a card's would.
  if (due > p->queued) {
    Halt(p);
    return -EPIPE;
  }
  Advance(p, due);
  return static_cast<snd_pcm_sframes_t>(p->consumed);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  Paced* p = Self(io);
  if (p->vanishAfter >= 0 && p->accepted + static_cast<long>(size) > p->vanishAfter) return -ENODEV;
  const char* from =
      static_cast<const char*>(areas[0].addr) + (areas[0].first + offset * areas[0].step) / 8;
  const snd_pcm_uframes_t ringSize = io->buffer_size;
  for (snd_pcm_uframes_t done = 0; done < size;) {
    const snd_pcm_uframes_t at = (p->queued + done) % ringSize;
    const snd_pcm_uframes_t run = std::min(size - done, ringSize - at);
    std::memcpy(p->ring.data() + at * kFrameBytes, from + done * kFrameBytes, run * kFrameBytes);
    done += run;
  }
  p->queued += size;
  p->accepted += static_cast<long>(size);
  return static_cast<snd_pcm_sframes_t>(size);
}

int Prepare(snd_pcm_ioplug_t* io) {
  Paced* p = Self(io);
  Halt(p);
  p->queued = p->consumed = 0;
  return 0;
}

int HwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) {
  Self(io)->ring.assign(io->buffer_size * kFrameBytes, 0);
  return 0;
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd* fds, unsigned int nfds,
                unsigned short* revents) {
  uint64_t ticks;
  if (read(Self(io)->timer, &ticks, sizeof ticks) < 0) {
  }
  *revents = (nfds > 0 && fds[0].revents) ? POLLOUT : 0;
  return 0;
}

int Close(snd_pcm_ioplug_t* io) {
  Paced* p = Self(io);
  if (p->played) fclose(p->played);
  if (p->timeline) fclose(p->timeline);
  close(p->timer);
  delete p;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = Start;
  c.stop = Stop;
  c.pointer = Pointer;
  c.transfer = Transfer;
  c.close = Close;
  c.hw_params = HwParams;
  c.prepare = Prepare;
  c.poll_revents = PollRevents;
  return c;
}();

int Constrain(Paced* p) {
  snd_pcm_ioplug_t* io = &p->io;
  const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  const unsigned format[] = {SND_PCM_FORMAT_S16_LE};
  const unsigned rate[] = {p->rate};
  int err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, format)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_RATE, 1, rate)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 65536)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 262144)) < 0)
    return err;
  return 0;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(tavelin_paced) {
  (void)root;
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  auto* p = new Paced;
  const char* path = nullptr;
  const char* timeline = nullptr;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* node = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(node, &id) < 0) continue;
    long value;
    if (!strcmp(id, "file"))
      snd_config_get_string(node, &path);
    else if (!strcmp(id, "timeline"))
      snd_config_get_string(node, &timeline);
    else if (!strcmp(id, "rate") && snd_config_get_integer(node, &value) >= 0)
      p->rate = static_cast<unsigned>(value);
    else if (!strcmp(id, "vanish_after") && snd_config_get_integer(node, &value) >= 0)
      p->vanishAfter = value;
  }
  p->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (path) p->played = fopen(path, "wb");
  if (timeline) p->timeline = fopen(timeline, "w");
  if (p->timer < 0 || (path && !p->played) || (timeline && !p->timeline)) {
    const int err = p->timer < 0 ? -errno : -ENOENT;
    if (p->played) fclose(p->played);
    if (p->timeline) fclose(p->timeline);
    if (p->timer >= 0) close(p->timer);
    delete p;
    return err;
  }
  p->io.version = SND_PCM_IOPLUG_VERSION;
  p->io.name = "Tavelin paced test device";
  p->io.callback = &kCallbacks;
  p->io.private_data = p;
  p->io.poll_fd = p->timer;
  p->io.poll_events = POLLIN;
  p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
  if (err < 0) {
    if (p->played) fclose(p->played);
    if (p->timeline) fclose(p->timeline);
    close(p->timer);
    delete p;
    return err;
  }
  if ((err = Constrain(p)) < 0) {
    snd_pcm_ioplug_delete(&p->io);
    return err;
  }
  *pcmp = p->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(tavelin_paced)

}  // extern "C"
