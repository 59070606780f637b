#pragma once
// Counts the heap allocations this test program makes while counting is on, the C
// library's included, so that a test can show a call allocates nothing. It replaces malloc and its
// kin for the whole program; under a sanitizer, which has an allocator of its own, it is
// left out and Available() is false.

namespace alloc_counter {

bool Available();
void Start();
// Stops counting; returns the allocations counted since Start.
long Stop();

}  // namespace alloc_counter
