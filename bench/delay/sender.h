#pragma once
// Drives the companion sender: tagged blocks go to its standard input, it sends them to
// 127.0.0.1 in datagrams of the size asked for and logs each datagram's send time, which
// comes back here as the send time of each tag (the datagram that carried its first sample).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tagged_audio.h"

struct SendSegment {
  uint32_t blocks = 0;
  double rate = 1;  // times real time
};

struct SendRun {
  std::string senderPath;
  std::string timestampsPath;
  uint16_t port = 0;
  uint32_t firstSeq = 0;  // tag of the first block
  size_t datagramBytes = kBlockSamples * 2;
  // The blocks, in turn at each segment's pace. One segment: the sender paces them.
  // Several: the blocks reach it at their pace and it sends each as it comes, so that a
  // change of pace is not a new process whose first block comes late.
  std::vector<SendSegment> segments;
};

// Runs one sender to its end (bounded by the audio's length plus a margin). Returns the
// send time (CLOCK_MONOTONIC seconds) of every tag sent; empty on failure.
std::map<uint32_t, double> RunSender(const SendRun& run);
