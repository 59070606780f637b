/*
 * Maps stream positions to slots by masking, which needs a power-of-two size; Write and Read split
 * a run that crosses the end into two copies.
 */
#include "audio/output/drift/sample_ring.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

SampleRing::SampleRing(size_t minCapacity)
    : m_data(std::bit_ceil(std::max<size_t>(minCapacity, 2)), 0), m_mask(m_data.size() - 1) {}

void SampleRing::Write(int64_t pos, const int16_t* from, size_t n) {
  assert(pos >= 0 && n <= m_data.size());
  if (n == 0) return;  // `from` may then be null
  const size_t at = size_t(pos) & m_mask;
  // With capacity 8, position 6 and 4 samples, two go to slots 6 and 7, the rest to 0 and 1.
  const size_t first = std::min(n, m_data.size() - at);
  std::memcpy(&m_data[at], from, first * sizeof(int16_t));
  std::memcpy(&m_data[0], from + first, (n - first) * sizeof(int16_t));
}

void SampleRing::Read(int64_t pos, int16_t* to, size_t n) const {
  // From position -3 with n = 5, three zeros come first, then positions 0 and 1.
  if (pos < 0) {
    const size_t zeros = std::min<size_t>(n, size_t(-pos));
    std::memset(to, 0, zeros * sizeof(int16_t));
    to += zeros;
    n -= zeros;
    pos = 0;
  }
  const size_t at = size_t(pos) & m_mask;
  const size_t first = std::min(n, m_data.size() - at);
  std::memcpy(to, &m_data[at], first * sizeof(int16_t));
  std::memcpy(to + first, &m_data[0], (n - first) * sizeof(int16_t));
}
