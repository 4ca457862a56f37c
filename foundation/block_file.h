#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/std_file.h"
#include "foundation/threads.h"

// A StdFile opened for random reading at 64-bit positions. Single bytes come from a cache of four
// 16 KB blocks kept in most-recently-used order; a read-ahead thread per open file fetches the block
// after the current one (or before it, when the reader walks backwards) while the current one is
// consumed. Ranges and lines are read at a sequential position of the object's own.
//
// Two threads use one object: the reader and its read-ahead thread. The lock serialises every use
// of the StdFile part (its position and buffer) and the spare buffer; blocks are read with
// positioned reads, which share no state, and requests reach the thread through atomics, so the
// reader never waits for a read the thread has in hand. The cached blocks belong to the reader
// alone. Read the file through GetByte, ReadAt, ReadNext and ReadLine, not through the StdFile
// operations, while it is open.
class CBlockFile : public StdFile {
public:
    static constexpr int kBlockSize = 0x4000;
    static constexpr int kBlockCount = 4;
    static constexpr int kRangeSize = 0x10000;

    CBlockFile();
    // Opens the file for reading (SF_READ); OpenError() tells whether that worked.
    explicit CBlockFile(const wchar_t* name);
    ~CBlockFile() override;

    // Opens the file and starts the read-ahead thread unless one runs already (a file whose thread
    // cannot start is read without read-ahead). Opening again without a Close keeps the thread and
    // frees the old blocks. Answers 0 or errno.
    int Open(const wchar_t* name, unsigned flags) override;
    // The same for the entry name (bytes) of the open directory directoryFd (StdFile::OpenAt).
    int OpenAt(int directoryFd, const char* name, const wchar_t* shownName, unsigned flags);
    // Frees the blocks, stops and joins the read-ahead thread, closes the file.
    int Close() override;

    // The byte (0-255) at the position; -1 past the end of the file or on a read error.
    int GetByte(int64_t position) {
        uint64_t offset = static_cast<uint64_t>(position) - static_cast<uint64_t>(positions_[0]);
        if (offset < static_cast<uint64_t>(lengths_[0])) return blocks_[0][offset];
        return GetByteSlow(position);
    }

    // n bytes at the position, read by positioned reads (the descriptor's offset is neither used
    // nor moved); n becomes the count read. Answers 0, errno, or -1 when nothing is left at the
    // position. Small reads are served from a read-ahead buffer of the bytes from the position of
    // the last read that missed it; a request of a buffer's size or more goes straight to the file.
    // The buffer is dropped by every write, seek, cut, open and close through this object and by a
    // change that Changed() sees.
    int ReadAt(int64_t position, void* buffer, unsigned& n);
    // ReadAt at the sequential position, which advances by the count read.
    int ReadNext(void* buffer, unsigned n, unsigned* count);
    // One line from the sequential position, with the rules of StdFile::ReadLine: stops at '\n',
    // NUL or a full buffer, trailing CR and LF removed; -1 at the end of the file, 0 for a line
    // (an empty one too).
    int ReadLine(char* buffer, int size);

    // The cached bytes from the position to the end of its block, the block loaded when it is not
    // cached; null past the end of the file or on a read error. For scans that take whole runs.
    const uint8_t* BlockBytesAt(int64_t position, int& available) {
        if (GetByte(position) < 0) return nullptr;
        return FrontBlockAt(position, available);
    }

    // Where the block read or used last begins (-1 when none is cached): how far a scan has come.
    int64_t FrontBlockStart() const { return count_ > 0 ? positions_[0] : -1; }

    // Deletes the cached blocks.
    void FreeBlocks();
    // Whether the open file changed since the open or the last call that answered true: another
    // size, modification or status change time (fstat of the descriptor). A change drops every
    // cached block and makes the present size the known one, so that nothing read of the old
    // contents is served again.
    bool Changed();

    // With follow set, a read at or beyond the known size reloads the block there, so that a
    // growing file can be followed. Cleared by every open.
    bool Follow() const { return follow_; }
    void SetFollow(bool follow) { follow_ = follow; }
    // The file's size at open, raised whenever a loaded block reaches further; no more than the end
    // limit while one is set.
    int64_t KnownSize() const { return endLimit_ >= 0 && endLimit_ < size_ ? endLimit_ : size_; }
    // While set (not -1), the file reads as if it ended there: a search can be held to one stretch of
    // a file (the data between two holes) and take its end for the file's. Setting it drops the
    // cached blocks.
    void SetEndLimit(int64_t end);
    int64_t SequentialPosition() const { return sequential_; }
    void SetSequentialPosition(int64_t position) { sequential_ = position; }
    // The result of the last open.
    int OpenError() const { return openError_; }

    // Test seams: whether the next open starts a read-ahead thread, and what it has done so far.
    void SetReadAhead(bool enabled) { readAheadEnabled_ = enabled; }
    bool ReadAheadRunning() const { return thread_.IsRunning(); }
    struct ReadAheadState {
        int64_t prefetch;  // the block requested, -1 for none
        int64_t spare;     // the block the spare buffer holds, -1 for none
        int requests;      // prefetches requested since the open
        int spareHits;     // blocks taken from the spare buffer since the open
        int64_t loads;     // blocks loaded since the open (from the spare buffer or the file)
    };
    ReadAheadState GetReadAheadState();

protected:
    // The cached bytes from the position to the end of the most recently used block, or null when
    // that block does not hold the position. For scans that take whole runs of bytes at once.
    const uint8_t* FrontBlockAt(int64_t position, int& available) const {
        uint64_t offset = static_cast<uint64_t>(position) - static_cast<uint64_t>(positions_[0]);
        if (offset >= static_cast<uint64_t>(lengths_[0])) return nullptr;
        available = lengths_[0] - static_cast<int>(offset);
        return blocks_[0].get() + offset;
    }

    // Fills the buffer with the block at the position (taking the spare buffer when it holds that
    // block), then chooses the next prefetch from the direction of reading. `other` is the index
    // of the block used most recently before this one, -1 when no other block is cached.
    int LoadBlock(int64_t position, std::unique_ptr<uint8_t[]>& buffer, int& loaded, int other);
    // Invalidates the read-ahead data and the known size after the file was written through the
    // StdFile part (the caller holds the lock).
    void DropCachedData();

    CMutexSem lock_;

private:
    friend void ReadAheadThreadEntry(void* file);

    int OpenFrom(int directoryFd, const char* relativeName, const wchar_t* name, unsigned flags);
    int GetByteSlow(int64_t position);
    int ReadBlockAt(int64_t position, uint8_t* buffer, int& count);
    int LoadAt(int index, int64_t position);
    void MoveToFront(int index);
    void RemoveBlock(int index);
    void ReadAheadLoop();
    void StopReadAhead();
    void DropRange() {
        rangePosition_ = -1;
        rangeLength_ = 0;
    }
    int ReadRangeAt(int64_t position, char* buffer, size_t wanted, size_t& count);

    // The cache: entries 0 to count_-1 are valid, index 0 the most recently used. A valid entry
    // serves exactly its lengths_ bytes; the slots from count_ on keep spare buffers with length 0.
    std::unique_ptr<uint8_t[]> blocks_[kBlockCount];
    int64_t positions_[kBlockCount] = {};
    int lengths_[kBlockCount] = {};
    int count_ = 0;

    bool follow_ = false;
    int64_t size_ = 0;
    int64_t endLimit_ = -1;
    // A regular file's size when it was opened, 0 for any other file or none known (set under the
    // lock): a block read that reaches it has met the end without another read.
    int64_t regularEnd_ = 0;
    int64_t sequential_ = 0;
    // What Changed compares: the size and times at the open or the last change seen.
    int64_t stampSize_ = -1;
    int64_t stampModified_ = 0;
    int64_t stampChanged_ = 0;
    int openError_ = 0;
    bool readAheadEnabled_ = true;

    // ReadAt's read-ahead: the file's bytes from rangePosition_ on, as they were read while the
    // StdFile part's change count was rangeChanges_ (allocated at the first read that needs it).
    std::unique_ptr<char[]> range_;
    int64_t rangePosition_ = -1;
    size_t rangeLength_ = 0;
    uint64_t rangeChanges_ = 0;

    // The block the read-ahead thread is to fetch next (-1 for none) and the stop request: set by the
    // reader without the lock, so that asking never waits for a read in progress.
    std::atomic<int64_t> prefetch_{-1};
    std::atomic<bool> stopThread_{false};
    // Prefetches requested; the thread serves each new one.
    std::atomic<uint64_t> requests_{0};
    uint64_t requestsAtOpen_ = 0;
    // The thread sleeps on its event (rather than watching for requests): a request must post it.
    std::atomic<bool> sleeping_{false};
    // Guarded by lock_.
    std::unique_ptr<uint8_t[]> spare_;
    int spareLength_ = 0;
    int64_t sparePosition_ = -1;
    int spareHits_ = 0;
    int64_t loads_ = 0;

    CEventSem wake_;
    CThreadHandle thread_;
};

// The read-ahead thread's function; the argument is the CBlockFile.
void ReadAheadThreadEntry(void* file);
