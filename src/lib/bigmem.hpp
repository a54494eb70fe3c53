#pragma once
// Memory for large reads. On the machines this runs on, touching a fresh
// 4 KiB page costs tens of microseconds, so a state file of tens of
// megabytes costs far more in page faults than in parsing. Buffers of a
// megabyte and more are asked for in 2 MiB pages (where the kernel grants
// them on request).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bigmem {

// Asks for large pages over the 2 MiB-aligned part of [p, p + n).
void advise_huge(void* p, size_t n);

// A byte buffer of fixed capacity; large ones are mapped in large pages.
// Only the bytes written are ever touched.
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
  void* map_ = nullptr;
};

}  // namespace bigmem
