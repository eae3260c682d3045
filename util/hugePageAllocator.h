#pragma once
// An allocator for the large arrays of the whole-set code (reordered points, sort keys, ring
// placements): blocks of 2 MiB and more are aligned to 2 MiB and marked for transparent huge pages
// where the system offers them on request. Touching fresh memory costs a page fault every 4 KiB
// otherwise, and for arrays of many megabytes those faults cost more than the work done on the data.
// Smaller blocks come from the usual allocator. Stateless: any two compare equal.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

template <class T>
struct HugePageAllocator {
  using value_type = T;
  static constexpr std::size_t PAGE = std::size_t{2} << 20;
  static constexpr std::size_t THRESHOLD = std::size_t{2} << 20;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < THRESHOLD) return std::allocator<T>{}.allocate(n);
    const std::size_t rounded = (bytes + PAGE - 1) / PAGE * PAGE;
    void* block = std::aligned_alloc(PAGE, rounded);
    if (block == nullptr) throw std::bad_alloc();
    madvise(block, rounded, MADV_HUGEPAGE);  // advice only: without it the block works the same
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t n) {
    if (n * sizeof(T) < THRESHOLD) {
      std::allocator<T>{}.deallocate(block, n);
    } else {
      std::free(block);
    }
  }
  template <class U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }
};

// A vector whose large buffers are allocated as above.
template <class T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;

// A large array of T allocated as above, its elements left uninitialised (for trivial types that are
// written before they are read).
template <class T>
struct HugePageArray {
  explicit HugePageArray(std::size_t n) : size(n), data(HugePageAllocator<T>{}.allocate(n)) {}
  ~HugePageArray() { HugePageAllocator<T>{}.deallocate(data, size); }
  HugePageArray(const HugePageArray&) = delete;
  HugePageArray& operator=(const HugePageArray&) = delete;
  void swap(HugePageArray& other) noexcept {
    std::swap(size, other.size);
    std::swap(data, other.data);
  }
  T& operator[](std::size_t i) { return data[i]; }
  const T& operator[](std::size_t i) const { return data[i]; }

  std::size_t size;
  T* data;
};
