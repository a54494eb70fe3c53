#pragma once
// Memory for large reads, given back when the read is done. Buffers of a
// megabyte and more are mapped on their own, so freeing one returns it to
// the system at once rather than leaving it in a heap arena; pages of a
// buffer are touched only where it is written.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace bigmem {

// A byte buffer of fixed capacity. Only the bytes written are ever touched.
class Buffer {
 public:
  Buffer() = default;
  // `zeroed`: the bytes read as zero before they are written.
  explicit Buffer(size_t capacity, bool zeroed = false);
  Buffer(Buffer&& o) noexcept;
  Buffer& operator=(Buffer&& o) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  void resize(size_t n) { size_ = n; }  // n <= capacity()
  // Appends and answers where the bytes start; the caller keeps within the capacity.
  size_t append(std::string_view s);
  std::string_view view() const { return {data_, size_}; }
  std::string_view view(size_t at, size_t n) const { return {data_ + at, n}; }

 private:
  void release();
  char* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
  size_t mapped_ = 0;  // bytes mapped (0: allocated from the heap)
};

// Keeps the heap from holding on to what large reads freed, for the whole
// process: blocks of a megabyte and more are mapped on their own (and
// unmapped when freed), and a heap arena gives back the free memory at its
// end beyond a megabyte. Left to itself the allocator raises both bounds to
// the largest block freed so far (to 32 and 64 MB, per arena: each thread
// that ran a large read kept that much). And all threads share two arenas.
// Called before the host starts any thread, and by the command pool before
// the first large read.
void bound_heap();

// Memory a reader keeps from one large read to the next, so that the next
// one faults in no fresh pages (a state file's read buffer, the shared
// parser's buffers), and can do without: while registered, release_free_heap
// calls `release`, which gives it up unless the reader is using it (it
// tries the reader's lock, never waits for it).
class Spare {
 public:
  explicit Spare(std::function<void()> release);
  ~Spare();
  Spare(const Spare&) = delete;
  Spare& operator=(const Spare&) = delete;

 private:
  std::function<void()> release_;
  friend void release_free_heap();
};

// Gives back what large reads kept (every Spare) and the heap's free pages
// (in every arena): what the threads freed after a large read stops
// counting as the process's memory. Takes a few milliseconds; for a moment
// when no work runs.
void release_free_heap();

}  // namespace bigmem
