#pragma once

#include <cstdint>
#include <optional>

#include "send_loop.h"

namespace tavelin::send {

// A one-line progress display on standard error, redrawn at most ten times a second:
// a bar when the stream's length is known, else the seconds sent so far.
class Progress final : public SendObserver {
 public:
  explicit Progress(std::optional<std::uint64_t> totalBytes);

  void sent(std::uint64_t sequence, std::int64_t sentNs, std::size_t bytes) override;
  // Clears the line so that the summary starts on a clean one.
  void finish();

 private:
  std::optional<std::uint64_t> total_;
  std::uint64_t bytes_ = 0;
  std::int64_t lastDrawNs_ = 0;
  bool drawn_ = false;
};

}  // namespace tavelin::send
