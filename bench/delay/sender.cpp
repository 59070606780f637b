/*
 * Streams numbered audio blocks through a child process and works out when each one left.
 * RunSender starts the child, and a writer thread fills its standard input while the calling
 * thread waits for it to exit. Only after both have ended is the child's timestamp log read and
 * its byte ranges turned back into tags.
 */
#include "sender.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "processes.h"
#include "tagged_audio.h"

std::map<uint32_t, double> RunSender(const SendRun& run) {
  // A log left by an earlier run must go first: if the child writes none, the result is then an
  // empty map instead of stale times.
  std::remove(run.timestampsPath.c_str());
  const std::vector<SendSegment>& segments = run.segments;
  if (segments.empty()) return {};
  const bool writerPaces = segments.size() > 1;
  double seconds = 0;
  for (const SendSegment& segment : segments)
    seconds += segment.blocks * kBlockSamples / kSampleRate / segment.rate;
  char rate[32];
  // Paced by the writer, the sender only has to keep up.
  std::snprintf(rate, sizeof rate, "%.6f", writerPaces ? 1000.0 : segments[0].rate);
  const size_t datagram = run.datagramBytes;
  Child child =
      Spawn({run.senderPath, "--quiet", "--rate", rate, "--block", std::to_string(datagram),
             "--timestamps", run.timestampsPath, "127.0.0.1", std::to_string(run.port), "-"},
            true, false);
  if (child.pid <= 0) return {};
  // Writes the audio a datagram at a time, each at its time when the writer paces.
  std::thread writer([&] {
    const auto start = std::chrono::steady_clock::now();
    double at = 0;  // seconds from the start
    std::vector<char> pending;
    uint32_t seq = run.firstSeq;
    for (const SendSegment& segment : segments) {
      for (uint32_t i = 0; i < segment.blocks; ++i, ++seq) {
        const std::vector<int16_t> block = TaggedBlock(seq);
        const char* bytes = reinterpret_cast<const char*>(block.data());
        pending.insert(pending.end(), bytes, bytes + block.size() * 2);
        size_t done = 0;
        for (; pending.size() - done >= datagram; done += datagram) {
          if (writerPaces) std::this_thread::sleep_until(start + std::chrono::duration<double>(at));
          // Each deadline is counted from the common start, so a late wake-up does not push back
          // the later ones. At rate 2 a datagram adds half its playing time.
          at += double(datagram / 2) / kSampleRate / segment.rate;
          for (size_t left = datagram; left > 0;) {
            const ssize_t n = write(child.stdinFd, pending.data() + done + (datagram - left), left);
            if (n <= 0) {
              close(child.stdinFd);
              return;
            }
            left -= static_cast<size_t>(n);
          }
        }
        pending.erase(pending.begin(), pending.begin() + long(done));
      }
    }
    if (!pending.empty() && write(child.stdinFd, pending.data(), pending.size()) < 0) {
    }
    close(child.stdinFd);
  });
  // The child goes before the join: a writer blocked on a full pipe returns only once the reader
  // is gone.
  if (!WaitExit(child.pid, static_cast<int>(seconds * 1000) + 10000)) Terminate(child.pid);
  writer.join();

  // Datagram n carries bytes [n * datagram, (n + 1) * datagram) of the audio; a tag went
  // with the datagram that carried its block's first byte.
  std::map<uint32_t, double> sent;
  std::ifstream log(run.timestampsPath);
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    uint64_t seq = 0, ns = 0, bytes = 0;
    if (!(fields >> seq >> ns >> bytes)) continue;
    const uint64_t from = seq * datagram, to = from + bytes;
    const uint64_t blockBytes = kBlockSamples * 2;
    // Rounding up finds the first block that starts in this datagram. With 1000-byte blocks and
    // 400-byte datagrams, datagram 2 covers 800 to 1200 and dates block 1; datagram 1 dates none.
    for (uint64_t block = (from + blockBytes - 1) / blockBytes; block * blockBytes < to; ++block)
      sent[run.firstSeq + static_cast<uint32_t>(block)] = static_cast<double>(ns) * 1e-9;
  }
  return sent;
}
