#include "audio/output/pulse_device.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

size_t MsToBytes(const WaveOutDevice* dev, unsigned ms) {
  return size_t{ms} * size_t(dev->rate) / 1000 * dev->frameBytes;
}

int64_t BytesPerSecond(const WaveOutDevice* dev) {
  return int64_t(dev->rate) * int64_t(dev->frameBytes);
}

uint32_t PeakOf(const int16_t* samples, size_t count) {
  uint32_t peak = 0;
  for (size_t i = 0; i < count; ++i)
    peak = std::max<uint32_t>(peak, static_cast<uint32_t>(std::abs(int{samples[i]})));
  return peak;
}

int64_t Now() { return static_cast<int64_t>(pa_rtclock_now()); }

uint32_t Playable(const WaveOutDevice* dev, const WAVEHDR* header) {
  // A part of a frame at the end of a block cannot be played; it is left out so that the
  // next block keeps its frame alignment.
  return header->dwBufferLength - header->dwBufferLength % uint32_t(dev->frameBytes);
}

// Where the listener is in the stream at `now` (bytes): moved on at the sample rate from
// where the server's last report put it.
int64_t PlayedBytes(const WaveOutDevice* dev, int64_t now) {
  const int64_t bytes = (now - dev->playAnchorUs) * BytesPerSecond(dev) / 1'000'000;
  return dev->playAnchorBytes + bytes - bytes % int64_t(dev->frameBytes);
}

// Audio written and not yet heard: what we wrote less where the listener is; below 0 once
// the listener is past the end of it (a gap), empty while unknown. Nothing here waits for
// the server or smooths: our write position is exact, and the sink plays at the sample rate.
std::optional<int64_t> UnheardUs(const WaveOutDevice* dev) {
  if (dev->sinkUs < 0 || dev->playAnchorBytes < 0) return std::nullopt;
  return (dev->written - PlayedBytes(dev, Now())) * 1'000'000 / BytesPerSecond(dev);
}

// What the server holds and plays out before a sample written now; -1 while unknown.
int64_t ServerDelayUs(const WaveOutDevice* dev) {
  const std::optional<int64_t> unheard = UnheardUs(dev);
  return unheard ? std::max<int64_t>(*unheard, 0) : -1;
}

// Audio ahead of the listener outside the corrector: the server's part and what waits in
// our queue; -1 while unknown.
int64_t DelayAheadUs(const WaveOutDevice* dev) {
  const int64_t server = ServerDelayUs(dev);
  if (server < 0) return -1;
  int64_t queued = 0;
  for (const WAVEHDR* h = dev->head; h; h = h->lpNext)
    queued += Playable(dev, h) - (h == dev->head ? dev->headOffset : 0);
  return server + queued * 1'000'000 / BytesPerSecond(dev);
}

void NoteDrops(WaveOutDevice* dev) {
  const int64_t dropped = dev->droppedAtUs.load(std::memory_order_relaxed);
  if (dropped == dev->droppedSeenUs) return;
  dev->droppedSeenUs = dropped;
  dev->drift->OnBlockLost(dropped);
}

// Hands the stream `bytes` of silence (whole frames of it); false when it refused.
bool WriteSilence(WaveOutDevice* dev, size_t bytes) {
  bytes -= bytes % dev->frameBytes;
  while (bytes > 0) {
    void* data = nullptr;
    size_t chunk = bytes;
    if (pa_stream_begin_write(dev->stream, &data, &chunk) < 0 || chunk == 0) return false;
    chunk = std::min(chunk, bytes);
    std::memset(data, 0, chunk);
    if (pa_stream_write(dev->stream, data, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      pa_stream_cancel_write(dev->stream);
      return false;
    }
    dev->written += static_cast<int64_t>(chunk);
    bytes -= chunk;
  }
  return true;
}

void Complete(WaveOutDevice* dev, WAVEHDR* header, uint32_t flags) {
  header->lpNext = nullptr;
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | flags;
  dev->callback(dev, WOM_DONE, dev->instance, reinterpret_cast<uintptr_t>(header), 0);
}

// Headers whose every byte went into the corrector are done.
void CompleteTaken(WaveOutDevice* dev) {
  while (WAVEHDR* header = dev->head) {
    if (dev->headOffset < Playable(dev, header)) return;
    dev->head = header->lpNext;
    if (!dev->head) dev->tail = nullptr;
    dev->headOffset = 0;
    Complete(dev, header, WHDR_DONE);
  }
}

// The least delay the server plays with: the sink's own latency, and a margin for the
// time it takes us to answer a request.
int64_t ServerMinUs(const WaveOutDevice* dev) {
  constexpr int64_t kMarginUs = 2'000;
  return dev->sinkUs + kMarginUs;
}

// Where the listener was in the stream (`bytes`) at `atUs`, as a report says. Where the
// server plays in graph cycles, its read index moves a whole cycle at a time, and a report
// places the listener only to within a cycle (12 ms at 512 frames): taken as each came,
// the delay measured would jump by as much at every report. There each report moves the
// position kept, as extrapolated, a part of the way towards it: the mean of the reports so
// far while the position is new, a tenth of the way after that, which follows a sink whose
// clock runs a little fast or slow. A report further off than two cycles starts it anew.
constexpr int64_t kConvergingUs = 1'000'000;  // while a position is new, reports come often

void TakePosition(WaveOutDevice* dev, int64_t bytes, int64_t atUs) {
  const int64_t now = Now();
  if (dev->link->InGraphCycles() && dev->playAnchorBytes >= 0) {
    const int64_t reported = bytes + (now - atUs) * BytesPerSecond(dev) / 1'000'000;
    const int64_t kept = PlayedBytes(dev, now);
    const int64_t cycle = std::max<int64_t>(dev->sinkUs, 1'000) * BytesPerSecond(dev) / 1'000'000;
    const int64_t off = reported - kept;
    if (std::abs(off) <= 2 * cycle) {
      const bool converging = now - dev->positionSinceUs < kConvergingUs;
      ++dev->positionReports;
      const int64_t moved = converging ? off / dev->positionReports : off / 10;
      dev->playAnchorBytes = kept + moved - (kept + moved) % int64_t(dev->frameBytes);
      dev->playAnchorUs = now;
      return;
    }
    // Further off than two cycles: the graph stalled, or skipped; the position is new, and
    // the rate control measures afresh once it is known.
    dev->playAnchorBytes = -1;
    if (dev->driftStarted) dev->drift->OnMeasureLost();
  }
  if (dev->playAnchorBytes < 0) {
    dev->positionSinceUs = now;
    dev->positionReports = 1;
  }
  dev->playAnchorBytes = bytes;
  dev->playAnchorUs = atUs;
  dev->lateNoticeCounted = false;
}

// The position is known well enough to measure the delay by: at once where reports give
// it exactly, once the reports of its first second are in where they give it to within a
// graph cycle.
bool PositionKnown(const WaveOutDevice* dev) {
  return !dev->link->InGraphCycles() ||
         (dev->playAnchorBytes >= 0 && Now() - dev->positionSinceUs >= kConvergingUs);
}

// Keeps the sink's latency from a timing report. It rises and falls with the sink's render
// cycle, so what counts is its mean over the reports; a report above the configured
// latency is of a sink that still slept when our stream came, and does not count. The
// first report falls anywhere in the cycle (0.1-5 ms for a sink configured at 5 ms): the
// mean starts from the configured latency and comes down from there, rather than start
// the stream's floor up to a whole cycle too low, where the server runs dry before the
// measure says so.
bool TakeTiming(WaveOutDevice* dev, pa_stream* stream, int success) {
  const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
  if (!timing || dev->stream != stream) return false;
  const int64_t configured = static_cast<int64_t>(timing->configured_sink_usec);
  const int64_t asked = int64_t{dev->latency.targetMs} * 1'000 / 2;
  const int64_t bound = configured > 0 ? std::min(configured, asked) : asked;
  const int64_t reported = static_cast<int64_t>(timing->sink_usec);
  // The report was current its way back ago; a dry stream does not play on. The server's read
  // index moves in steps of the sink's render cycle and the sink's latency falls between
  // them: only the two together give where the listener is.
  if (timing->playing && !timing->read_index_corrupt && !dev->idle) {
    const int64_t reportedBytes = reported * BytesPerSecond(dev) / 1'000'000;
    TakePosition(dev, timing->read_index - reportedBytes + reportedBytes % int64_t(dev->frameBytes),
                 Now() - static_cast<int64_t>(timing->transport_usec));
  } else if (!dev->idle) {
    dev->timingAskedUs = 0;  // audio just written, not playing yet: ask again at the next feed
  }
  // Where the server plays in graph cycles, it reports no sink latency, and takes a whole
  // cycle of the stream at once: what it holds must be a cycle at the start of each, and
  // the cycle stands in for the sink's latency.
  if (dev->link->InGraphCycles()) {
    dev->sinkUs = std::min<int64_t>(bound, int64_t{dev->latency.graphCycleMs} * 1'000);
    return true;
  }
  const bool cycleKnown = configured > 0;
  if (cycleKnown) dev->sinkCycleUs = bound;
  const int64_t now = std::min(reported, bound);
  if (reported > bound && dev->sinkUs >= 0) return true;
  constexpr int kWeight = 8;  // reports in the running mean
  const int64_t first = cycleKnown ? bound : now;
  dev->sinkUs = dev->sinkUs < 0 ? first : dev->sinkUs + (now - dev->sinkUs) / kWeight;
  return true;
}

// A request is answered, or its answer is no longer wanted: it is let go.
void EndTiming(pa_operation*& op, bool cancel) {
  if (!op) return;
  if (cancel) pa_operation_cancel(op);
  pa_operation_unref(op);
  op = nullptr;
}

void OnTiming(pa_stream* stream, int success, void* userdata) {
  auto* dev = static_cast<WaveOutDevice*>(userdata);
  EndTiming(dev->timingOp, false);
  if (!TakeTiming(dev, stream, success) || !dev->driftStarted) return;
  dev->drift->UpdateServerMin(ServerMinUs(dev));
}

void AskTiming(WaveOutDevice* dev) {
  // An answer still on its way describes the stream before now (before it ran dry, say).
  EndTiming(dev->timingOp, true);
  dev->timingAskedUs = Now();
  dev->timingOp = pa_stream_update_timing_info(dev->stream, OnTiming, dev);
}

// Audio flows again after the stream ran dry: the rate control learns how long the
// listener heard nothing. Returns how far that raised the target.
int64_t DryEnded(WaveOutDevice* dev, int64_t now) {
  if (!dev->driftStarted || dev->dryAtUs <= 0) return 0;
  return dev->drift->OnUnderrun(now, now - dev->dryAtUs);
}

// Silence that puts a sample written after it at the learned target, with `aheadUs`
// already ahead of it.
size_t SilenceToTarget(const WaveOutDevice* dev, int64_t aheadUs) {
  const int64_t missing = dev->drift->Stats().learnedTargetUs - aheadUs;
  return missing > 0 ? static_cast<size_t>(missing * dev->rate / 1'000'000) * dev->frameBytes : 0;
}

// After the stream ran dry, the next block starts behind enough silence to be at the
// target delay, so that the next datagram, a little late, leaves no gap.
bool LeadIn(WaveOutDevice* dev) {
  const int64_t rose = DryEnded(dev, Now());
  // Where the listener is, known again once the server has started on the lead-in: read
  // on from before, it would be past the end of what was written by the length of the gap.
  dev->playAnchorBytes = -1;
  dev->lateNoticeCounted = false;
  AskTiming(dev);
  // A block that came late: the blocks after it, on time, would meet its lateness on top
  // of where it is put, a backlog to be steered or cut away later. It goes that much short
  // of the target, as far as the target rose for its gap and no further (a sender that
  // starts its timing afresh after waking late sends the next block that much later too),
  // and the listener waits as much less for it.
  const int64_t early = std::min(dev->blockLateUs, rose);
  // A dry stream holds nothing of ours: only the sink's own latency is ahead of the
  // block's first sample, where the measure counts it (a server that plays in graph cycles
  // gives a position that leaves its cycle out). It has room for all of it, whatever the
  // last request said.
  const int64_t sink = dev->link->InGraphCycles() ? 0 : dev->sinkUs;
  const size_t lead =
      dev->driftStarted ? SilenceToTarget(dev, sink + early) : MsToBytes(dev, dev->latency.leadMs);
  return WriteSilence(dev, lead);
}

// The interpolated delay drifts only slowly from the server's: asking once a second keeps
// it true at a fraction of the wake-ups that automatic updates cost. The sink's latency
// may change meanwhile, and the target follows it. Where the position comes in whole graph
// cycles, a timer asks instead (see OnTimingTimer).
void RefreshTiming(WaveOutDevice* dev) {
  constexpr int64_t kEveryUs = 1'000'000;
  if (!dev->link->InGraphCycles() && Now() - dev->timingAskedUs >= kEveryUs) AskTiming(dev);
}

// Where the position comes in whole graph cycles, the mean of the reports is where the
// listener is, give or take a constant, only where reports come at every point of the
// cycle: asked for on a timer of its own, each a random part of a cycle later than the period,
// never in step with the server's requests, which come at one point of its cycle. Twenty times a
// second for the first second after the position was lost, then once a second.
void OnTimingTimer(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* userdata) {
  auto* dev = static_cast<WaveOutDevice*>(userdata);
  const int64_t now = Now();
  if (pa_stream_get_state(dev->stream) == PA_STREAM_READY && !dev->idle) AskTiming(dev);
  const bool converging = dev->playAnchorBytes < 0 || now - dev->positionSinceUs < kConvergingUs;
  dev->timingSeed = dev->timingSeed * 6364136223846793005ull + 1442695040888963407ull;
  const int64_t spread = std::max<int64_t>(dev->sinkUs, 1'000);
  const int64_t next =
      (converging ? 50'000 : 1'000'000) + int64_t((dev->timingSeed >> 33) % uint64_t(spread));
  pa_context_rttime_restart(pa_stream_get_context(dev->stream), event, pa_usec_t(now + next));
}

// With nothing queued, when what the resampler holds must go out: a little before the
// server would run dry on what it has (the time may be past). The sink may render a whole
// cycle ahead of the listener, not just its mean latency. Empty while something is queued,
// nothing is held, or where the listener is is unknown.
std::optional<int64_t> LetOutLineUs(const WaveOutDevice* dev) {
  constexpr int64_t kBeforeDryUs = 2'000;
  if (dev->head || !dev->driftStarted || dev->drift->HeldFrames() < 1) return std::nullopt;
  const int64_t server = ServerDelayUs(dev);
  if (server < 0) return std::nullopt;
  return Now() + server - std::max(dev->sinkUs, dev->sinkCycleUs) - kBeforeDryUs;
}

// Hands the server up to `room` bytes of queued audio through the corrector (with nothing
// queued, what the corrector can still give); headers whose bytes are all taken are done.
void Pump(WaveOutDevice* dev, size_t room) {
  const size_t frameBytes = dev->frameBytes;
  for (;;) {
    CompleteTaken(dev);
    void* data = nullptr;
    size_t chunk = room;
    if (room < frameBytes || pa_stream_begin_write(dev->stream, &data, &chunk) < 0 ||
        chunk < frameBytes)
      return;
    chunk = std::min(chunk, room);
    WAVEHDR* head = dev->head;
    const auto* in =
        head ? reinterpret_cast<const int16_t*>(head->lpData + dev->headOffset) : nullptr;
    const size_t inFrames = head ? (Playable(dev, head) - dev->headOffset) / frameBytes : 0;
    auto* out = static_cast<int16_t*>(data);
    const DriftCorrector::Result r =
        dev->drift->Process(in, inFrames, head && dev->headOffset == 0, out, chunk / frameBytes);
    if (head) dev->headOffset += static_cast<uint32_t>(r.consumed * frameBytes);
    const size_t bytes = r.produced * frameBytes;
    if (bytes == 0) {
      pa_stream_cancel_write(dev->stream);
      if (r.consumed == 0) return CompleteTaken(dev);
      continue;
    }
    if (pa_stream_write(dev->stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
      pa_stream_cancel_write(dev->stream);
      return;
    }
    dev->written += static_cast<int64_t>(bytes);
    dev->bytesPlayed += bytes;
    dev->peak = std::max(dev->peak, PeakOf(out, r.produced * size_t(dev->channels)));
    room -= bytes;
  }
}

// While resampling, the end of the queue stays in the resampler (its look-ahead) until more
// input comes. With nothing queued, it goes out unresampled a little before the server
// would run dry, rather than after a gap: a block that is late, or the end of the stream.
void ArmLetOut(WaveOutDevice* dev) {
  const std::optional<int64_t> line = LetOutLineUs(dev);
  const pa_usec_t at = line ? pa_usec_t(std::max(*line, Now())) : PA_USEC_INVALID;
  if (at == PA_USEC_INVALID && !dev->letOutArmed) return;
  pa_context_rttime_restart(pa_stream_get_context(dev->stream), dev->letOut, at);
  dev->letOutArmed = at != PA_USEC_INVALID;
}

// A block to start, and the listener already hears a gap whose notice has not come: this
// thread was held up, and the notice waits behind the block. Taken as if it had come: the
// block goes behind a lead-in. Written straight into the dry stream, its first milliseconds
// would be lost to the server's restart, and the delay would reach the raised target only
// by steering, seconds later. Not where the read position moves in whole graph cycles:
// there it is known to within a cycle only.
bool NoticeDry(WaveOutDevice* dev) {
  constexpr int64_t kSureUs = 1'000;  // well past the error of the interpolated position
  if (!dev->driftStarted || dev->idle || dev->padded || !dev->head || dev->headOffset != 0 ||
      dev->link->InGraphCycles())
    return false;
  const std::optional<int64_t> unheard = UnheardUs(dev);
  if (!unheard || *unheard > -kSureUs) return false;
  const int64_t heardDry = -*unheard;  // how long the listener has heard nothing
  ++dev->underruns;
  dev->dryAtUs = Now() - heardDry - dev->sinkUs;  // when the server ran out, as a notice says
  dev->dryIndex = dev->written;
  dev->idle = true;
  dev->drift->OnDry();
  return true;
}

// Feeds the server on its request (or on a new block): a lead-in after the stream ran dry,
// then the queued audio.
void Feed(WaveOutDevice* dev, size_t room) {
  NoteDrops(dev);
  RefreshTiming(dev);
  const bool noticed = NoticeDry(dev);
  if (dev->idle || dev->padded) {
    // Silence goes only in front of a block, never into one that was cut short.
    if (!dev->head || dev->headOffset != 0) return;
    if (dev->padded && !dev->idle) {
      DryEnded(dev, Now());  // the lead-in is in place already
    } else {
      if (!LeadIn(dev)) return;
      room = pa_stream_writable_size(dev->stream);
      // The server's requests from before the gap are still on their way, and the room
      // they grant was used up: the dry stream takes a request's worth behind the lead-in
      // all the same, or it would run dry again at the lead-in's end.
      if (noticed) room = std::max(room, MsToBytes(dev, dev->latency.requestMs));
    }
    dev->idle = dev->padded = false;
  }
  Pump(dev, room);
  ArmLetOut(dev);
}

void OnWritable(pa_stream*, size_t room, void* userdata) {
  Feed(static_cast<WaveOutDevice*>(userdata), room);
}

// The stream ran dry with nothing queued: the end of the audio the corrector still holds
// goes to the server now, rather than after the pause in front of what comes next.
void LetOutHeld(WaveOutDevice* dev) {
  if (!dev->driftStarted || dev->head) return;
  dev->drift->OnDry();
  const size_t room = pa_stream_writable_size(dev->stream);
  if (room != static_cast<size_t>(-1)) Pump(dev, room);
}

void OnLetOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* dev = static_cast<WaveOutDevice*>(userdata);
  dev->letOutArmed = false;  // armed only by a feed of a ready stream, and freed with it
  LetOutHeld(dev);
}

void OnUnderflow(pa_stream* stream, void* userdata) {
  auto* dev = static_cast<WaveOutDevice*>(userdata);
  // A feed found the stream dry before this notice came, and put the lead-in in place.
  const int64_t at = pa_stream_get_underflow_index(stream);
  if (at >= 0 && at <= dev->dryIndex) return;
  const bool fresh = !dev->idle && !dev->padded;
  const int64_t held = dev->written - at;
  const size_t lead = MsToBytes(dev, dev->latency.leadMs);
  if (held <= 0 || dev->padded) {
    if (held <= 0) LetOutHeld(dev);
    dev->idle = true;
    dev->padded = false;
  } else if (!dev->head && held < static_cast<int64_t>(lead)) {
    // Some servers play a stream in whole cycles and, run dry, keep what is short of a
    // cycle until more comes: the end of the last block. The lead-in goes in now, so
    // that the end plays a cycle late rather than after the pause.
    LetOutHeld(dev);
    dev->padded = WriteSilence(dev, lead);
    if (!dev->padded) return;
  } else {
    // The notice came after data that followed the underrun: playing again already, but
    // the listener heard a gap all the same. Where the data came just before the listener
    // reached the end, the server takes back what it rendered past it, and a recording of
    // the sink's monitor misses as much of what follows. The target learns of it, and the
    // delay is steered up to it: silence put in front of the next block would be a second
    // gap. The listener stood still in the gap, so its position is asked for afresh; a
    // notice before the answer is of the same gap, where the data after it reached the
    // server in parts.
    if (fresh && !dev->lateNoticeCounted) {
      ++dev->underruns;
      dev->lateNoticeCounted = true;
      AskTiming(dev);
      if (dev->driftStarted) dev->drift->OnUnderrunWhilePlaying(Now());
    }
    return;
  }
  if (fresh) {
    ++dev->underruns;
    dev->dryAtUs = Now();
  }
}

// The stream's least latency, once the server has told it: the floor of the target.
void OnFirstTiming(pa_stream* stream, int success, void* userdata) {
  auto* dev = static_cast<WaveOutDevice*>(userdata);
  EndTiming(dev->firstTimingOp, false);
  if (!TakeTiming(dev, stream, success)) return;
  dev->drift->Start(Now(), ServerMinUs(dev));
  dev->driftStarted = true;
}

void OnStreamState(pa_stream* stream, void* userdata) {
  auto* dev = static_cast<WaveOutDevice*>(userdata);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      dev->state = WAVEOUT_STATE_PLAYING;
      EndTiming(dev->firstTimingOp, true);
      dev->firstTimingOp = pa_stream_update_timing_info(stream, OnFirstTiming, dev);
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
      // The sink went away (the stream may not move to another), or the whole server.
      pa_context* context = pa_stream_get_context(stream);
      const bool serverUp = pa_context_get_state(context) == PA_CONTEXT_READY;
      DropStream(dev, serverUp ? WAVEOUT_STATE_GONE : WAVEOUT_STATE_NOSERVER);
      // A sink may be listed a moment before it takes streams: if it is still there, the
      // device tries it again.
      if (serverUp) dev->link->RetryLater();
      break;
    }
    default:
      break;
  }
  pa_threaded_mainloop_signal(dev->loop, 0);
}

void Unhook(pa_stream* stream) {
  pa_stream_set_write_callback(stream, nullptr, nullptr);
  pa_stream_set_underflow_callback(stream, nullptr, nullptr);
  pa_stream_set_state_callback(stream, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
  pa_stream_unref(stream);
}

}  // namespace

bool StartStream(WaveOutDevice* dev, pa_context* context) {
  const pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(dev->rate), uint8_t(dev->channels)};
  pa_stream* stream = pa_stream_new(context, "Tavelin", &spec, nullptr);
  if (!stream) return false;
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  const bool graph = dev->link->InGraphCycles();
  attr.tlength = static_cast<uint32_t>(
      MsToBytes(dev, graph ? dev->latency.graphTargetMs : dev->latency.targetMs));
  // Start on the first sample: a short last block must not wait for more data, and the
  // notice that the server ran dry may come after the data that follows it.
  attr.prebuf = static_cast<uint32_t>(dev->frameBytes);
  attr.minreq = static_cast<uint32_t>(MsToBytes(dev, dev->latency.requestMs));
  attr.fragsize = static_cast<uint32_t>(-1);
  dev->stream = stream;
  dev->written = 0;
  dev->idle = true;
  dev->padded = false;
  dev->dryAtUs = 0;
  dev->dryIndex = -1;
  dev->driftStarted = false;
  dev->sinkUs = -1;
  dev->sinkCycleUs = -1;
  dev->playAnchorBytes = -1;
  dev->lateNoticeCounted = false;
  dev->letOut = pa_context_rttime_new(context, PA_USEC_INVALID, OnLetOut, dev);
  if (dev->link->InGraphCycles())
    dev->timingTimer = pa_context_rttime_new(context, pa_rtclock_now(), OnTimingTimer, dev);
  dev->letOutArmed = false;
  pa_stream_set_state_callback(stream, OnStreamState, dev);
  pa_stream_set_write_callback(stream, OnWritable, dev);
  pa_stream_set_underflow_callback(stream, OnUnderflow, dev);
  // DONT_MOVE: if the sink goes away, wait for it rather than play somewhere else.
  const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_playback(stream, dev->sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
    ReleaseStream(dev);
    return false;
  }
  return true;
}

void DropStream(WaveOutDevice* dev, uint32_t state) {
  ReleaseStream(dev);
  dev->state = state;
  // Every buffer comes back at once, so that the pool never waits for a dead stream.
  while (WAVEHDR* header = dev->head) {
    dev->head = header->lpNext;
    Complete(dev, header, WHDR_DONE | WHDR_DISCARDED);
  }
  dev->tail = nullptr;
}

void ReleaseStream(WaveOutDevice* dev) {
  EndTiming(dev->firstTimingOp, true);
  EndTiming(dev->timingOp, true);
  if (dev->stream) Unhook(dev->stream);
  dev->stream = nullptr;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(dev->loop);
  if (dev->letOut) api->time_free(dev->letOut);
  dev->letOut = nullptr;
  if (dev->timingTimer) api->time_free(dev->timingTimer);
  dev->timingTimer = nullptr;
  dev->letOutArmed = false;
  dev->headOffset = 0;
  for (WAVEHDR* h = dev->head; h; h = h->lpNext) h->dwFlags &= ~WHDR_INQUEUE;
}

void FillDriftStatus(const WaveOutDevice* dev, WAVEOUTSTATUS& status) {
  if (!dev->driftStarted) return;
  const DriftStats drift = dev->drift->Stats();
  status.delayUs = static_cast<int32_t>(drift.delayUs);
  status.targetUs = static_cast<int32_t>(drift.targetUs);
  status.correctionPpm = static_cast<int32_t>(std::lround(drift.ppm));
  status.catchUps = drift.catchUps;
}

void Enqueue(WaveOutDevice* dev, WAVEHDR* header) {
  const int64_t now = Now();
  if (dev->driftStarted && !dev->idle && PositionKnown(dev)) {
    NoteDrops(dev);
    if (const int64_t ahead = DelayAheadUs(dev); ahead >= 0) dev->drift->OnBlockArrived(now, ahead);
  }
  dev->blockLateUs = dev->blockDueUs < 0 ? 0 : std::max<int64_t>(now - dev->blockDueUs, 0);
  dev->blockDueUs = now + int64_t(Playable(dev, header) / dev->frameBytes) * 1'000'000 / dev->rate;
  header->lpNext = nullptr;
  header->dwFlags = (header->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
  if (dev->tail)
    dev->tail->lpNext = header;
  else
    dev->head = header;
  dev->tail = header;
  // Straight to the server, on this thread: waiting for the library's thread to wake for it
  // would keep the buffer busy for as long as that thread is held up.
  if (!dev->stream || pa_stream_get_state(dev->stream) != PA_STREAM_READY) return;
  const size_t room = pa_stream_writable_size(dev->stream);
  if (room != static_cast<size_t>(-1)) Feed(dev, room);
}
