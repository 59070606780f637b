#include "sender.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "processes.h"
#include "tagged_audio.h"

std::map<uint32_t, double> RunSender(const SendRun& run) {
  std::remove(run.timestampsPath.c_str());
  char rate[32];
  std::snprintf(rate, sizeof rate, "%.6f", run.rate);
  Child child = Spawn({run.senderPath, "--quiet", "--rate", rate, "--timestamps",
                       run.timestampsPath, "127.0.0.1", std::to_string(run.port), "-"},
                      true, false);
  if (child.pid <= 0) return {};
  std::thread writer([&] {
    for (uint32_t i = 0; i < run.blocks; ++i) {
      const std::vector<int16_t> block = TaggedBlock(run.firstSeq + i);
      const char* bytes = reinterpret_cast<const char*>(block.data());
      size_t left = block.size() * 2;
      while (left > 0) {
        const ssize_t n = write(child.stdinFd, bytes, left);
        if (n <= 0) break;
        bytes += n;
        left -= static_cast<size_t>(n);
      }
      if (left > 0) break;
    }
    close(child.stdinFd);
  });
  const double seconds = run.blocks * kBlockSamples / kSampleRate / run.rate;
  if (!WaitExit(child.pid, static_cast<int>(seconds * 1000) + 10000)) Terminate(child.pid);
  writer.join();

  std::map<uint32_t, double> sent;
  std::ifstream log(run.timestampsPath);
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    uint64_t seq = 0, ns = 0, bytes = 0;
    if (!(fields >> seq >> ns >> bytes) || bytes != kBlockSamples * 2) continue;
    sent[run.firstSeq + static_cast<uint32_t>(seq)] = static_cast<double>(ns) * 1e-9;
  }
  return sent;
}
