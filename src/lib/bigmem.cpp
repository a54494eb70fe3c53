#include "lib/bigmem.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace bigmem {

namespace {

constexpr size_t kLargePage = size_t{2} << 20;
// Below this a buffer comes from the heap: a large page would mostly sit
// unused. Above it, one large page costs less to fault in than the small
// pages it spares.
constexpr size_t kMapFrom = size_t{1} << 20;

}  // namespace

void advise_huge(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kLargePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

Buffer::Buffer(size_t capacity, bool zeroed) : capacity_(capacity) {
  if (capacity >= kMapFrom) {
    // Room to start at a large-page boundary and to end at one (a page
    // that does not fit whole is never a large one); untouched pages cost
    // nothing.
    const size_t len = (capacity + kLargePage - 1) / kLargePage * kLargePage + kLargePage;
    void* m = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m != MAP_FAILED) {
      map_ = m;
      mapped_ = len;
      data_ = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(m) + kLargePage - 1) & ~(kLargePage - 1));
      advise_huge(data_, len - kLargePage);
      return;
    }
  }
  data_ = static_cast<char*>(zeroed ? std::calloc(capacity ? capacity : 1, 1) : std::malloc(capacity ? capacity : 1));
  if (!data_) throw std::bad_alloc();
}

Buffer::Buffer(Buffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)),
      mapped_(std::exchange(o.mapped_, 0)),
      map_(std::exchange(o.map_, nullptr)) {}

Buffer& Buffer::operator=(Buffer&& o) noexcept {
  if (this != &o) {
    release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    mapped_ = std::exchange(o.mapped_, 0);
    map_ = std::exchange(o.map_, nullptr);
  }
  return *this;
}

Buffer::~Buffer() { release(); }

void Buffer::release() {
  if (map_) ::munmap(map_, mapped_);
  else std::free(data_);
  data_ = nullptr;
  map_ = nullptr;
  size_ = capacity_ = mapped_ = 0;
}

size_t Buffer::append(std::string_view s) {
  const size_t at = size_;
  if (!s.empty()) std::memcpy(data_ + size_, s.data(), s.size());
  size_ += s.size();
  return at;
}

}  // namespace bigmem
