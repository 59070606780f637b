/*
 * Defines the malloc family over glibc's, so that calls from libraries pass through here too. Each
 * function calls Count and then hands the request to the matching __libc_ function. Count adds one
 * when both the global switch and the calling thread's own flag are on. Start and Stop set and
 * clear the two, so they must be called on the same thread.
 */
#include "alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVELIN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TAVELIN_SANITIZED 1
#endif
#endif

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_count{0};
// The thread that counts; the others (a sound library's, say) go on uncounted.
thread_local bool t_counting = false;

}  // namespace

#ifndef TAVELIN_SANITIZED
namespace {

void Count() {
  if (g_counting.load(std::memory_order_relaxed) && t_counting)
    g_count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// glibc's own entry points; memory from them is released by the ordinary free.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  // A realloc counts as one allocation even when the block could stay where it is.
  Count();
  return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** pointer, size_t alignment, size_t size) {
  Count();
  *pointer = __libc_memalign(alignment, size);
  // posix_memalign reports failure through its result, not through errno.
  return *pointer ? 0 : ENOMEM;
}
}
#endif

namespace alloc_counter {

bool Available() {
#ifdef TAVELIN_SANITIZED
  return false;
#else
  return true;
#endif
}

void Start() {
  // Zeroed before the switches go on, so each measurement starts afresh.
  g_count.store(0);
  t_counting = true;
  g_counting.store(true);
}

long Stop() {
  g_counting.store(false);
  t_counting = false;
  return g_count.load();
}

}  // namespace alloc_counter
