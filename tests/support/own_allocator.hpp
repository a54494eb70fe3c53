#pragma once
// VESK_OWN_ALLOCATOR: built with a sanitizer whose allocator keeps memory
// its own way (quarantined, never given back by the heap's calls), so a
// test of what the process holds has nothing to measure.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESK_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_OWN_ALLOCATOR 1
#endif

// VESK_THREAD_SANITIZER: built with the thread sanitizer, which also keeps
// a record of each thread's accesses in memory of its own.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESK_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VESK_THREAD_SANITIZER 1
#endif
