#pragma once
// A ring of mono samples addressed by absolute stream position (a count from the start of
// the stream). It keeps the most recent Capacity() samples written; positions before the
// start of the stream read as silence. Sized once at construction.
//
// Threads: one thread at a time. Read and Write never allocate, lock or throw.

#include <cstddef>
#include <cstdint>
#include <vector>

class SampleRing {
 public:
  // Capacity is `minCapacity` rounded up to a power of two.
  explicit SampleRing(size_t minCapacity);

  size_t Capacity() const { return m_data.size(); }

  // Stores `n` samples at positions [pos, pos + n); n must not exceed Capacity().
  void Write(int64_t pos, const int16_t* from, size_t n);
  // Copies positions [pos, pos + n); negative positions give zeros.
  void Read(int64_t pos, int16_t* to, size_t n) const;
  int16_t At(int64_t pos) const { return pos < 0 ? 0 : m_data[size_t(pos) & m_mask]; }

 private:
  std::vector<int16_t> m_data;
  size_t m_mask = 0;
};
