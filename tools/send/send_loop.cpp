/*
 * Runs the cycle of reading, sending, notifying and waiting, and holds the observer that logs each
 * datagram.
 */
#include "send_loop.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "block_reader.h"
#include "pacer.h"
#include "udp_target.h"

namespace tavelin::send {

SendStats sendPaced(BlockReader& blocks, const UdpTarget& target, Pacer& pacer,
                    std::span<std::uint8_t> buffer, std::span<SendObserver* const> observers,
                    const volatile std::sig_atomic_t* stop) {
  SendStats stats;
  std::size_t size = blocks.next(buffer);
  if (size > 0) {
    // The first block is already read at this point, so waiting for a slow pipe to deliver doesn't
    // eat into the schedule.
    pacer.start();  // time zero is the first send, and its timestamp
    std::int64_t at = pacer.startNs();
    for (;;) {
      if (!target.send(buffer.first(size), &stats.error)) break;
      for (SendObserver* observer : observers) observer->sent(stats.datagrams, at, size);
      ++stats.datagrams;
      stats.bytes += size;
      // Reading ahead of the wait lets the read use up slack time instead of delaying the send.
      // The bytes sent so far are the next block's offset, and so give its deadline.
      size = blocks.next(buffer);
      if (size == 0 || !pacer.waitUntil(pacer.deadlineNs(stats.bytes), stop)) break;
      at = monotonicNs();
    }
    if (stats.error.empty()) pacer.waitUntil(pacer.deadlineNs(stats.bytes), stop);
    stats.elapsedNs = monotonicNs() - pacer.startNs();
  }
  stats.stopped = *stop != 0;
  return stats;
}

bool TimestampLog::open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  // setvbuf() must come before any other use of the stream.
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  return true;
}

bool TimestampLog::close(std::string* error) {
  if (file_ == nullptr) return true;
  const bool closed = std::fclose(file_) == 0;
  // fclose() ends the stream even when it fails, so the pointer is cleared either way and the
  // destructor won't close it twice.
  file_ = nullptr;
  if (closed && writeErrno_ == 0) return true;
  *error = std::strerror(writeErrno_ != 0 ? writeErrno_ : errno);
  return false;
}

TimestampLog::~TimestampLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void TimestampLog::sent(std::uint64_t sequence, std::int64_t sentNs, std::size_t bytes) {
  if (std::fprintf(file_, "%" PRIu64 " %" PRId64 " %zu\n", sequence, sentNs, bytes) < 0 &&
      writeErrno_ == 0) {
    writeErrno_ = errno;
  }
}

}  // namespace tavelin::send
