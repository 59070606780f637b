#pragma once

#include <memory>
#include <string>
#include <vector>

#include "source.h"

struct sf_private_tag;  // libsndfile's SNDFILE
struct soxr;            // libsoxr's resampler

namespace tavelin::send {

// An audio file read with libsndfile and converted to mono 44.1 kHz s16: channels are
// averaged; a different rate is resampled with libsoxr at high quality. Formats of at
// most 16 integer bits at 44.1 kHz are read as int16 and arrive exactly (mono) or as
// averages rounded to nearest (several channels); the rest is read as float, scaled by
// 32768, rounded to nearest and clipped. Buffers are made once, at open().
class FileSource final : public Source {
 public:
  // nullptr, with the library's own text in *error, when `path` cannot be read as audio.
  static std::unique_ptr<FileSource> open(const std::string& path, std::string* error);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t read(std::span<std::int16_t> out) override;
  bool rewind() override;
  std::optional<std::uint64_t> length() const override { return length_; }
  std::string error() const override { return error_; }

 private:
  FileSource() = default;
  std::size_t readInt16(std::span<std::int16_t> out);
  std::size_t readFloat(std::span<std::int16_t> out);
  std::size_t readResampled(std::span<std::int16_t> out);
  // Reads up to `frames` frames into mono_ as float; 0 at the end or on a failure.
  std::size_t readMonoFloat(std::size_t frames);
  void noteReadFailure();

  sf_private_tag* file_ = nullptr;
  soxr* resampler_ = nullptr;  // only when the file's rate is not 44.1 kHz
  int channels_ = 1;
  bool asInt16_ = false;
  std::optional<std::uint64_t> length_;
  std::vector<std::int16_t> interleaved16_;
  std::vector<float> interleavedFloat_;
  std::vector<float> mono_;  // one chunk of mixed-down input
  std::size_t monoPos_ = 0;  // resampler input: mono_[monoPos_, monoEnd_) not yet taken
  std::size_t monoEnd_ = 0;
  bool inputDone_ = false;        // the resampler has been told the input ended
  std::vector<float> resampled_;  // resampler output
  std::string error_;
};

}  // namespace tavelin::send
