/*
 * Decodes an audio file in chunks and hands out mono 16-bit samples by one of three paths, chosen
 * once in open(): int16, float, or float through the resampler. Channels are mixed down before
 * resampling, so the resampler handles a single channel. A read of 0 means the end or a failure,
 * and error() tells which. rewind() resets the decoder and the resampler together.
 */
#include "file_source.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace tavelin::send {
namespace {

// Sizes the buffers made in open(); each read is capped to it so that none overflows.
constexpr std::size_t kChunkFrames = 4096;

bool fitsInt16(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
      return true;
    default:
      return false;
  }
}

std::int16_t toInt16(float x) {
  // clamp lets NaN through, and its conversion to an integer has no defined value. As for the
  // range, 0.5 becomes 16384 and 1.0 is clipped from 32768 to 32767.
  if (std::isnan(x)) return 0;
  return static_cast<std::int16_t>(std::lrint(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)));
}

// The mean of `n` samples whose total is `sum`, rounded to nearest, halves away from zero.
std::int16_t average(std::int32_t sum, std::int32_t n) {
  // Integer division truncates toward zero, so negative sums are negated first: 3 over 2 channels
  // gives 2, and -3 gives -2.
  return static_cast<std::int16_t>(sum >= 0 ? (sum + n / 2) / n : -((-sum + n / 2) / n));
}

}  // namespace

std::unique_ptr<FileSource> FileSource::open(const std::string& path, std::string* error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    *error = sf_strerror(nullptr);
    return nullptr;
  }
  std::unique_ptr<FileSource> source(new FileSource);
  // Owned from here on, so the early returns below close the file through the destructor.
  source->file_ = file;
  if (info.channels < 1 || info.samplerate < 1) {
    *error = "the file has no channels or no sample rate";
    return nullptr;
  }
  source->channels_ = info.channels;
  const std::size_t chunk = kChunkFrames * static_cast<std::size_t>(info.channels);
  if (info.samplerate != kSampleRate) {
    soxr_error_t failure = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    source->resampler_ =
        soxr_create(info.samplerate, kSampleRate, 1, &failure, &io, &quality, nullptr);
    if (failure != nullptr) {
      *error = failure;
      return nullptr;
    }
    source->resampled_.resize(kChunkFrames);
  } else if (fitsInt16(info.format)) {
    source->asInt16_ = true;
    source->interleaved16_.resize(chunk);
  }
  if (!source->asInt16_) {
    source->interleavedFloat_.resize(chunk);
    source->mono_.resize(kChunkFrames);
  }
  if (info.seekable != 0 && info.frames >= 0) {
    // Counted in output samples: 48000 frames at 48 kHz give 44100. A file that cannot seek leaves
    // the length unknown.
    source->length_ = static_cast<std::uint64_t>(
        std::llround(static_cast<double>(info.frames) * kSampleRate / info.samplerate));
  }
  return source;
}

FileSource::~FileSource() {
  if (resampler_ != nullptr) soxr_delete(resampler_);
  if (file_ != nullptr) sf_close(file_);
}

std::size_t FileSource::read(std::span<std::int16_t> out) {
  if (resampler_ != nullptr) return readResampled(out);
  return asInt16_ ? readInt16(out) : readFloat(out);
}

bool FileSource::rewind() {
  if (sf_seek(file_, 0, SEEK_SET) != 0) return false;
  // The resampler still holds the tail of the old pass; without the clear it would run into the
  // new start. Leftover input is dropped for the same reason, and inputDone_ must fall or nothing
  // more would be read.
  if (resampler_ != nullptr && soxr_clear(resampler_) != nullptr) return false;
  monoPos_ = monoEnd_ = 0;
  inputDone_ = false;
  return true;
}

std::size_t FileSource::readInt16(std::span<std::int16_t> out) {
  const std::size_t want = std::min(out.size(), kChunkFrames);
  const auto frames = static_cast<std::size_t>(sf_readf_short(file_, interleaved16_.data(), want));
  if (frames == 0) noteReadFailure();
  const std::int16_t* in = interleaved16_.data();
  for (std::size_t i = 0; i < frames; ++i) {
    std::int32_t sum = 0;
    for (int c = 0; c < channels_; ++c) sum += *in++;
    out[i] = average(sum, channels_);
  }
  return frames;
}

std::size_t FileSource::readFloat(std::span<std::int16_t> out) {
  const std::size_t frames = readMonoFloat(std::min(out.size(), kChunkFrames));
  std::transform(mono_.begin(), mono_.begin() + frames, out.begin(), toInt16);
  return frames;
}

std::size_t FileSource::readResampled(std::span<std::int16_t> out) {
  const std::size_t want = std::min(out.size(), resampled_.size());
  std::size_t produced = 0;
  // The resampler can take in input before it gives any output. Returning 0 then would look like
  // the end, so the loop feeds it until samples come out.
  while (produced == 0) {
    // Input the resampler did not take stays in mono_ for the next round, so a new chunk is read
    // only once the old one is used up.
    if (monoPos_ == monoEnd_ && !inputDone_) {
      monoPos_ = 0;
      monoEnd_ = readMonoFloat(kChunkFrames);
      inputDone_ = monoEnd_ == 0;
    }
    std::size_t taken = 0;
    // A null input tells soxr that the input has ended; it then flushes what it holds.
    const soxr_error_t failure =
        soxr_process(resampler_, inputDone_ ? nullptr : mono_.data() + monoPos_,
                     monoEnd_ - monoPos_, &taken, resampled_.data(), want, &produced);
    if (failure != nullptr) {
      error_ = failure;
      return 0;
    }
    monoPos_ += taken;
    // Nothing more comes out after the input ended, so the flush is complete.
    if (inputDone_ && produced == 0) return 0;
  }
  std::transform(resampled_.begin(), resampled_.begin() + produced, out.begin(), toInt16);
  return produced;
}

// `frames` must not exceed kChunkFrames, the room in both buffers.
std::size_t FileSource::readMonoFloat(std::size_t frames) {
  const auto got =
      static_cast<std::size_t>(sf_readf_float(file_, interleavedFloat_.data(), frames));
  if (got == 0) noteReadFailure();
  const float* in = interleavedFloat_.data();
  for (std::size_t i = 0; i < got; ++i) {
    float sum = 0;
    for (int c = 0; c < channels_; ++c) sum += *in++;
    mono_[i] = sum / static_cast<float>(channels_);
  }
  return got;
}

// Called after a read of 0 frames, which looks the same for the end of the file and for an error.
// The text stays set and keeps BlockReader from looping.
void FileSource::noteReadFailure() {
  if (sf_error(file_) != SF_ERR_NO_ERROR) error_ = sf_strerror(file_);
}

}  // namespace tavelin::send
