#include "foundation/memory_pool.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kAlignment = alignof(std::max_align_t);

}  // namespace

MemoryPoolBlock::MemoryPoolBlock(size_t bytes)
    : base(static_cast<char*>(std::malloc(bytes))), next(base), size(base ? bytes : 0) {}

MemoryPoolBlock::~MemoryPoolBlock() {
    std::free(base);
}

void* MemoryPoolBlock::Alloc(size_t n) {
    if (base == nullptr) return nullptr;
    // Offsets, not pointers: a huge n must not wrap the arithmetic round.
    size_t used = static_cast<size_t>(next - base);
    size_t start = (used + kAlignment - 1) & ~(kAlignment - 1);
    if (start > size || n > size - start) return nullptr;
    next = base + start + n;
    return base + start;
}

MemoryPool::MemoryPool() {
    StartBlock(kBlockSize);
}

void MemoryPool::StartBlock(size_t bytes) {
    current_ = new MemoryPoolBlock(bytes);
    Push(current_);
}

void* MemoryPool::Alloc(size_t n) {
    if (void* memory = current_->Alloc(n)) return memory;
    // The rest of the current block is given up: blocks are only ever filled in order.
    MemoryPoolBlock* previous = current_;
    StartBlock(n > kBlockSize ? n : kBlockSize);
    if (current_->base == nullptr && Count() > 1) {
        // A block that got no memory is not kept: the newest block stays the last one made.
        Go(Count() - 1);
        FreeCurrent();
        current_ = previous;
        return nullptr;
    }
    return current_->Alloc(n);
}

bool MemoryPool::FreeLast(const void* memory) {
    const int last = Count() - 1;
    if (last < 1 || current_ != At(last) || memory == nullptr || current_->base != memory ||
        current_->size <= kBlockSize)
        return false;
    Go(last);
    FreeCurrent();
    current_ = At(last - 1);
    return true;
}

void MemoryPool::Reset() {
    FreeAll();
    StartBlock(kBlockSize);
}
