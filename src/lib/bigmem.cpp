#include "lib/bigmem.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace bigmem {

namespace {

// Below this a buffer comes from the heap.
constexpr size_t kMapFrom = size_t{1} << 20;

// Heap arenas shared by all threads. Left to itself the allocator gives
// each thread that allocates while the others do an arena of its own (up to
// eight per core), each holding the pages its own mix of kept and freed
// blocks pins: the command pool's workers, each running a different large
// read now and then, made tens of such heaps, several megabytes more at rest.
constexpr int kArenas = 2;

}  // namespace

Buffer::Buffer(size_t capacity, bool zeroed) : capacity_(capacity) {
  if (capacity >= kMapFrom) {
    // Untouched pages cost nothing; mapped pages read as zero.
    void* m = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m != MAP_FAILED) {
      data_ = static_cast<char*>(m);
      mapped_ = capacity;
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
      mapped_(std::exchange(o.mapped_, 0)) {}

Buffer& Buffer::operator=(Buffer&& o) noexcept {
  if (this != &o) {
    release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    mapped_ = std::exchange(o.mapped_, 0);
  }
  return *this;
}

Buffer::~Buffer() { release(); }

void Buffer::release() {
  if (mapped_) ::munmap(data_, mapped_);
  else std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = mapped_ = 0;
}

size_t Buffer::append(std::string_view s) {
  const size_t at = size_;
  if (!s.empty()) std::memcpy(data_ + size_, s.data(), s.size());
  size_ += s.size();
  return at;
}

void bound_heap() {
#ifdef __GLIBC__
  // Fixing either bound stops the allocator from moving both.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapFrom));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kMapFrom));
  ::mallopt(M_ARENA_MAX, kArenas);
#endif
}

namespace {

std::mutex g_spares_mu;
std::vector<Spare*>& spares() {
  static auto* list = new std::vector<Spare*>();  // never destroyed: spares outlive the statics' order
  return *list;
}

}  // namespace

Spare::Spare(std::function<void()> release) : release_(std::move(release)) {
  std::lock_guard<std::mutex> g(g_spares_mu);
  spares().push_back(this);
}

Spare::~Spare() {
  std::lock_guard<std::mutex> g(g_spares_mu);
  auto& list = spares();
  list.erase(std::find(list.begin(), list.end(), this));
}

void release_free_heap() {
  {
    std::lock_guard<std::mutex> g(g_spares_mu);
    for (Spare* s : spares()) s->release_();
  }
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

}  // namespace bigmem
