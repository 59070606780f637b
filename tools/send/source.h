#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tavelin::send {

// The sample format every source delivers: signed 16-bit, mono, 44,100 Hz.
inline constexpr int kSampleRate = 44100;
inline constexpr int kBytesPerSample = 2;

// A stream of mono 44.1 kHz samples. Called from one thread only; read() may block
// on I/O (a pipe) and returns early with what it has when a signal interrupts it.
class Source {
 public:
  virtual ~Source() = default;

  // Fills the front of `out`; returns the count, 0 only at the end or on a failure.
  virtual std::size_t read(std::span<std::int16_t> out) = 0;
  // Starts again from the first sample; false when this source cannot.
  virtual bool rewind() = 0;
  // Samples in one pass, when known in advance.
  virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
  // The library's or system's text for a read failure; empty when there was none.
  virtual std::string error() const { return {}; }
};

// An endless sine tone at half full scale; rewind() restarts its phase.
class ToneSource final : public Source {
 public:
  explicit ToneSource(double hz);

  std::size_t read(std::span<std::int16_t> out) override;
  bool rewind() override;

 private:
  double step_ = 0;   // cycles per sample
  double phase_ = 0;  // in cycles, kept in [0, 1)
};

// Raw s16le mono 44.1 kHz from a file descriptor (standard input); cannot rewind.
// A read interrupted by a signal returns what it has (possibly 0 samples).
class RawSource final : public Source {
 public:
  explicit RawSource(int fd);

  std::size_t read(std::span<std::int16_t> out) override;
  bool rewind() override { return false; }
  std::string error() const override { return error_; }

 private:
  int fd_ = -1;
  bool hasPending_ = false;  // one byte of a half-read sample waits in pending_
  unsigned char pending_ = 0;
  std::string error_;
};

}  // namespace tavelin::send
