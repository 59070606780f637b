#pragma once
// Test signals for the drift tests, and what the tests measure on them.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <vector>

constexpr double kRate = 44'100;

inline std::vector<int16_t> Tone(double hz, size_t frames, double amplitude = 12'000) {
  std::vector<int16_t> out(frames);
  for (size_t n = 0; n < frames; ++n)
    out[n] =
        int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * double(n) / kRate)));
  return out;
}

// Frequency from the upward zero crossings of [from, from + n), each placed between its two
// samples by linear interpolation.
inline double ZeroCrossingHz(const std::vector<int16_t>& s, size_t from, size_t n) {
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = from + 1; i < from + n && i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double at = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings < 2 ? 0 : (crossings - 1) * kRate / (last - first);
}

// Largest difference between neighbouring samples of [from, end).
inline int MaxStep(const std::vector<int16_t>& s, size_t from = 0) {
  int most = 0;
  for (size_t i = std::max<size_t>(from, 1); i < s.size(); ++i)
    most = std::max(most, std::abs(int(s[i]) - int(s[i - 1])));
  return most;
}

// Least peak over every run of `span` samples in [from, end): where a tone gets weaker.
inline int LeastPeak(const std::vector<int16_t>& s, size_t span, size_t from = 0) {
  int least = INT32_MAX;
  for (size_t i = from; i + span <= s.size(); ++i) {
    int peak = 0;
    for (size_t k = i; k < i + span; ++k) peak = std::max(peak, std::abs(int(s[k])));
    least = std::min(least, peak);
  }
  return least;
}

// The largest step a sampled tone takes on its own.
inline double ToneStep(double hz, double amplitude = 12'000) {
  return 2 * amplitude * std::sin(std::numbers::pi * hz / kRate);
}

// Deterministic white noise.
inline std::vector<int16_t> Noise(size_t frames, uint32_t seed) {
  std::vector<int16_t> out(frames);
  for (int16_t& sample : out) {
    seed = seed * 1664525u + 1013904223u;
    sample = int16_t(seed >> 16);
  }
  return out;
}
