#pragma once

#include <cstddef>

#include "foundation/object_store.h"

// One block of a pool, obtained with malloc; base is null when malloc failed.
struct MemoryPoolBlock {
    explicit MemoryPoolBlock(size_t bytes);
    ~MemoryPoolBlock();
    MemoryPoolBlock(const MemoryPoolBlock&) = delete;
    MemoryPoolBlock& operator=(const MemoryPoolBlock&) = delete;

    // n bytes at the next position aligned for any type, or null when they do not fit.
    void* Alloc(size_t n);

    char* base;
    char* next;  // first free byte
    size_t size;
};

// A bump allocator for records that live exactly as long as their owner: each allocation is a
// pointer increment inside a 64 KB block, and memory goes back only all at once (Reset or
// destruction), which invalidates every pointer handed out.
class MemoryPool : private TObjectStore<MemoryPoolBlock> {
public:
    static constexpr size_t kBlockSize = 0x10000;

    MemoryPool();
    ~MemoryPool() override = default;

    // n bytes aligned for any type; null only when memory is exhausted. A request larger than a block
    // gets a block of exactly its size. 0 bytes answer the free position without using it.
    void* Alloc(size_t n);
    // Frees the memory when it is the whole of the newest block (an allocation larger than a block,
    // the last one made); false, nothing done, else.
    bool FreeLast(const void* memory);
    // Frees every block and starts again with one empty block.
    void Reset();

    int BlockCount() const { return Count(); }
    const MemoryPoolBlock* BlockAt(int index) const { return At(index); }

private:
    void StartBlock(size_t bytes);

    MemoryPoolBlock* current_ = nullptr;
};
