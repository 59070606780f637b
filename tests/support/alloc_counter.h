#pragma once
// Counts the heap allocations the calling thread makes while counting is on, the C
// library's included, so that a test can show a call allocates nothing. It replaces malloc
// and its kin for the whole program; under a sanitizer, which has an allocator of its own,
// it is left out and Available() is false.

namespace alloc_counter {

bool Available();
// Counts the calling thread's allocations from now on.
void Start();
// Stops counting; returns the allocations counted since Start.
long Stop();

}  // namespace alloc_counter
