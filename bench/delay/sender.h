#pragma once
// Drives the companion sender: tagged blocks go to its standard input, it paces them to
// 127.0.0.1 and logs each datagram's send time, which comes back here.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SendSegment {
  uint32_t blocks = 0;
  double rate = 1;  // times real time
};

struct SendRun {
  std::string senderPath;
  std::string timestampsPath;
  uint16_t port = 0;
  uint32_t firstSeq = 0;  // tag of the first block
  // The blocks, in turn at each segment's pace. One segment: the sender paces them.
  // Several: the blocks reach it at their pace and it sends each as it comes, so that a
  // change of pace is not a new process whose first block comes late.
  std::vector<SendSegment> segments;
};

// Runs one sender to its end (bounded by the audio's length plus a margin). Returns the
// send time (CLOCK_MONOTONIC seconds) of every tag sent; empty on failure.
std::map<uint32_t, double> RunSender(const SendRun& run);
