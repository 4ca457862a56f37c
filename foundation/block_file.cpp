#include "foundation/block_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

namespace {

constexpr int kSpinMicroseconds = 50;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

CBlockFile::CBlockFile() = default;

CBlockFile::CBlockFile(const wchar_t* name) {
    Open(name, SF_READ);
}

CBlockFile::~CBlockFile() {
    CBlockFile::Close();
}

namespace {

int64_t StampTime(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

}  // namespace

int CBlockFile::Open(const wchar_t* name, unsigned flags) {
    return OpenFrom(AT_FDCWD, nullptr, name, flags);
}

int CBlockFile::OpenAt(int directoryFd, const char* name, const wchar_t* shownName, unsigned flags) {
    return OpenFrom(directoryFd, name, shownName, flags);
}

int CBlockFile::OpenFrom(int directoryFd, const char* relativeName, const wchar_t* name, unsigned flags) {
    FreeBlocks();
    DropRange();
    lock_.Lock(-1);
    // Closed here under the lock: StdFile::Open would otherwise close through the virtual Close,
    // which stops the read-ahead thread that an open without a Close keeps.
    if (IsOpen()) StdFile::Close();
    int result =
        relativeName ? StdFile::OpenAt(directoryFd, relativeName, name, flags) : StdFile::Open(name, flags);
    // Refused before anything was read: a FIFO, a device or a directory counts as a file without data.
    if ((flags & SF_REGULAR_DATA) && (result == ENXIO || result == EISDIR)) result = ENODATA;
    struct stat status;
    // The regular-file open has just taken the status: it is not asked again.
    const bool known =
        result == 0 && (OpenStatus() ? (status = *OpenStatus(), true) : ::fstat(Descriptor(), &status) == 0);
    regularEnd_ = known && S_ISREG(status.st_mode) && status.st_size > 0 ? status.st_size : 0;
    stampSize_ = known ? status.st_size : -1;
    stampModified_ = known ? StampTime(status.st_mtim) : 0;
    stampChanged_ = known ? StampTime(status.st_ctim) : 0;
    if (result == 0 && (flags & SF_REGULAR_DATA) && regularEnd_ == 0) {
        StdFile::Close();
        result = ENODATA;
    }
    prefetch_ = -1;
    spareLength_ = 0;
    sparePosition_ = -1;
    requestsAtOpen_ = requests_;
    spareHits_ = 0;
    loads_ = 0;
    lock_.Unlock();

    follow_ = false;
    endLimit_ = -1;
    sequential_ = 0;
    size_ = 0;
    openError_ = result;
    if (result != 0) return result;
    size_ = known && status.st_size > 0 ? status.st_size : 0;
    if (readAheadEnabled_ && !thread_.IsRunning()) thread_ = StartThread(ReadAheadThreadEntry, this);
    return 0;
}

int CBlockFile::Close() {
    FreeBlocks();
    DropRange();
    StopReadAhead();
    lock_.Lock(-1);
    prefetch_ = -1;
    spareLength_ = 0;
    sparePosition_ = -1;
    int result = StdFile::Close();
    lock_.Unlock();
    return result;
}

void CBlockFile::StopReadAhead() {
    if (!thread_.IsRunning()) return;
    prefetch_ = -1;
    stopThread_ = true;
    wake_.Post();
    JoinThread(thread_);
    thread_.Clear();
    stopThread_ = false;
    wake_.Reset();
}

void CBlockFile::FreeBlocks() {
    for (int i = 0; i < kBlockCount; ++i) {
        blocks_[i].reset();
        positions_[i] = 0;
        lengths_[i] = 0;
    }
    count_ = 0;
}

bool CBlockFile::Changed() {
    struct stat status;
    if (!IsOpen() || ::fstat(Descriptor(), &status) != 0) return false;
    const int64_t modified = StampTime(status.st_mtim), changed = StampTime(status.st_ctim);
    if (status.st_size == stampSize_ && modified == stampModified_ && changed == stampChanged_) return false;
    stampSize_ = status.st_size;
    stampModified_ = modified;
    stampChanged_ = changed;
    FreeBlocks();
    DropRange();
    lock_.Lock(-1);
    prefetch_ = -1;
    spareLength_ = 0;
    sparePosition_ = -1;
    regularEnd_ = S_ISREG(status.st_mode) && status.st_size > 0 ? status.st_size : 0;
    lock_.Unlock();
    size_ = status.st_size > 0 ? status.st_size : 0;
    return true;
}

void CBlockFile::MoveToFront(int index) {
    if (index == 0) return;
    std::unique_ptr<uint8_t[]> buffer = std::move(blocks_[index]);
    int64_t position = positions_[index];
    int length = lengths_[index];
    for (int i = index; i > 0; --i) {
        blocks_[i] = std::move(blocks_[i - 1]);
        positions_[i] = positions_[i - 1];
        lengths_[i] = lengths_[i - 1];
    }
    blocks_[0] = std::move(buffer);
    positions_[0] = position;
    lengths_[0] = length;
}

// A block that could not be loaded leaves the cache at once, so that no later read is served from
// a buffer whose contents belong to another position. Its buffer is kept for the next block.
void CBlockFile::RemoveBlock(int index) {
    std::unique_ptr<uint8_t[]> buffer = std::move(blocks_[index]);
    for (int i = index; i + 1 < count_; ++i) {
        blocks_[i] = std::move(blocks_[i + 1]);
        positions_[i] = positions_[i + 1];
        lengths_[i] = lengths_[i + 1];
    }
    --count_;
    blocks_[count_] = std::move(buffer);
    positions_[count_] = 0;
    lengths_[count_] = 0;
}

void CBlockFile::SetEndLimit(int64_t end) {
    FreeBlocks();
    endLimit_ = end;
}

int CBlockFile::GetByteSlow(int64_t position) {
    if (!IsOpen() || position < 0 || (endLimit_ >= 0 && position >= endLimit_)) return -1;
    for (int i = 0; i < count_; ++i) {
        if (position < positions_[i] || position >= positions_[i] + kBlockSize) continue;
        if (position - positions_[i] < lengths_[i]) {
            MoveToFront(i);
            return blocks_[0][position - positions_[0]];
        }
        // Beyond what the block held when it was read: the end of the file as far as we know.
        if (!follow_) return -1;
        return LoadAt(i, position);
    }

    // A miss: a new buffer while the cache has room, else the least recently used one.
    int index = count_ < kBlockCount ? count_++ : kBlockCount - 1;
    if (!blocks_[index]) blocks_[index].reset(new uint8_t[kBlockSize]);
    lengths_[index] = 0;
    positions_[index] = position & ~static_cast<int64_t>(kBlockSize - 1);
    MoveToFront(index);
    return LoadAt(0, position);
}

int CBlockFile::LoadAt(int index, int64_t position) {
    int other = count_ < 2 ? -1 : (index == 0 ? 1 : 0);
    int64_t start = positions_[index];
    lengths_[index] = 0;
    int loaded = 0;
    int result = LoadBlock(start, blocks_[index], loaded, other);
    if (result != 0 || loaded <= 0) {
        RemoveBlock(index);
        return -1;
    }
    if (endLimit_ >= 0 && start + loaded > endLimit_)
        loaded = static_cast<int>(std::max<int64_t>(0, endLimit_ - start));
    if (loaded <= 0) {
        RemoveBlock(index);
        return -1;
    }
    lengths_[index] = loaded;
    if (start + loaded > size_) size_ = start + loaded;
    if (position - start < loaded) return blocks_[index][position - start];
    return -1;
}

// The reader never waits for the read-ahead thread: when the thread holds the lock (it is reading a
// block), the block is read here directly, since a positioned read shares no state with the thread's.
// Sleeping on the lock behind the thread costs far more than the read itself on a busy machine.
int CBlockFile::LoadBlock(int64_t position, std::unique_ptr<uint8_t[]>& buffer, int& loaded, int other) {
    loaded = 0;
    ++loads_;
    bool fromSpare = false;
    if (lock_.Lock(0) == 0) {
        int result = 0;
        if (spare_ && spareLength_ > 0 && sparePosition_ == position) {
            std::swap(buffer, spare_);
            loaded = spareLength_;
            spareLength_ = 0;
            sparePosition_ = -1;
            ++spareHits_;
            fromSpare = true;
        } else {
            // Bytes still waiting to be written go to the file first.
            result = Flush();
        }
        lock_.Unlock();
        if (result != 0) return result;
    }
    if (!fromSpare) {
        int result = ReadBlockAt(position, buffer.get(), loaded);
        if (result != 0) {
            loaded = 0;
            return result;
        }
    }
    // A short block is the end of the file: nothing lies beyond to fetch.
    if (loaded < kBlockSize) return 0;

    int64_t next = -1;
    if (other < 0 || position == positions_[other] + kBlockSize)
        next = position + kBlockSize;
    else if (positions_[other] == position + kBlockSize && position >= kBlockSize)
        next = position - kBlockSize;
    prefetch_ = next;
    if (next >= 0) {
        ++requests_;
        if (thread_.IsRunning() && sleeping_) wake_.Post();
    }
    return 0;
}

// One block in a single positioned read, past the 4 KB buffer of the StdFile part, whose offset it
// leaves alone: the reader and the read-ahead thread may both read this way at the same time.
int CBlockFile::ReadBlockAt(int64_t position, uint8_t* buffer, int& count) {
    count = 0;
    while (count < kBlockSize) {
        ssize_t n = ::pread(Descriptor(), buffer + count, kBlockSize - count, position + count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        count += static_cast<int>(n);
        if (regularEnd_ > 0 && position + count >= regularEnd_) break;
    }
    return count > 0 ? 0 : -1;
}

void CBlockFile::DropCachedData() {
    FreeBlocks();
    DropRange();
    prefetch_ = -1;
    spareLength_ = 0;
    sparePosition_ = -1;
    int64_t size = GetSize();
    size_ = size > 0 ? size : 0;
}

void ReadAheadThreadEntry(void* file) {
    RaiseThreadPriorityStub();
    static_cast<CBlockFile*>(file)->ReadAheadLoop();
}

void CBlockFile::ReadAheadLoop() {
    lock_.Lock(-1);
    spare_.reset(new uint8_t[kBlockSize]);
    spareLength_ = 0;
    sparePosition_ = -1;
    lock_.Unlock();

    // From 0, not from the count now: requests made before the thread ran are served too.
    uint64_t seen = 0;
    for (;;) {
        // While a file is read straight through, the next request comes within microseconds: a short
        // spin takes it without the two system calls of sleeping and being woken, which would cost
        // more than reading the block. Then the thread sleeps on its event.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinMicroseconds);
        while (!stopThread_ && requests_ == seen && std::chrono::steady_clock::now() < deadline) {
            for (int i = 0; i < 16; ++i) CpuRelax();
        }
        if (!stopThread_ && requests_ == seen) {
            sleeping_ = true;
            // Checked again after saying so: a request made before this is seen here, one made after
            // it posts the event.
            if (!stopThread_ && requests_ == seen) wake_.Wait(-1);
            sleeping_ = false;
            wake_.Reset();
        }
        if (stopThread_) break;
        seen = requests_;
        lock_.Lock(-1);
        int64_t block = prefetch_;
        // A block that the spare buffer holds already is not read again.
        if (block >= 0 && sparePosition_ != block) {
            spareLength_ = 0;
            sparePosition_ = -1;
            int count = 0;
            if (ReadBlockAt(block, spare_.get(), count) == 0 && count > 0) {
                spareLength_ = count;
                sparePosition_ = block;
            }
        }
        lock_.Unlock();
    }

    lock_.Lock(-1);
    spare_.reset();
    spareLength_ = 0;
    sparePosition_ = -1;
    lock_.Unlock();
}

CBlockFile::ReadAheadState CBlockFile::GetReadAheadState() {
    lock_.Lock(-1);
    ReadAheadState state{prefetch_, spareLength_ > 0 ? sparePosition_ : -1,
                         static_cast<int>(requests_ - requestsAtOpen_), spareHits_, loads_};
    lock_.Unlock();
    return state;
}

// Positioned reads, never the StdFile part's remembered offset: other code may move the
// descriptor's offset (SEEK_DATA, SEEK_HOLE) between two reads, and a read that trusted the offset
// would then hand out the bytes of another place. The listers and the replace read many small
// pieces in turn (headers, names, the text between two matches): one system call each would cost
// far more than the bytes, so a piece that misses the read-ahead buffer fills it from its position.
int CBlockFile::ReadAt(int64_t position, void* buffer, unsigned& n) {
    const size_t wanted = n > static_cast<unsigned>(INT_MAX) ? INT_MAX : n;
    if (!IsOpen()) return EBADF;
    if (position < 0) return EINVAL;
    if (mode_ == kWriting) {
        // Bytes still waiting to be written go to the file first.
        lock_.Lock(-1);
        const int result = Flush();
        lock_.Unlock();
        if (result != 0) return result;
    }
    if (rangeChanges_ != changes_) DropRange();
    char* out = static_cast<char*>(buffer);
    size_t count = 0;
    if (rangeLength_ > 0 && position >= rangePosition_ &&
        position - rangePosition_ < static_cast<int64_t>(rangeLength_)) {
        const size_t offset = static_cast<size_t>(position - rangePosition_);
        count = std::min(wanted, rangeLength_ - offset);
        std::memcpy(out, range_.get() + offset, count);
    }
    if (count < wanted) {
        const int result =
            ReadRangeAt(position + static_cast<int64_t>(count), out + count, wanted - count, count);
        if (result != 0) return result;
    }
    if (count == 0 && wanted > 0) return -1;
    n = static_cast<unsigned>(count);
    return 0;
}

// The wanted bytes at the position into buffer (count grows by what came): a large request straight
// from the file, a small one through the read-ahead buffer, filled from the position. Fewer bytes
// than wanted only at the end of the file.
int CBlockFile::ReadRangeAt(int64_t position, char* buffer, size_t wanted, size_t& count) {
    const bool direct = wanted >= static_cast<size_t>(kRangeSize);
    if (!direct) {
        if (!range_) range_.reset(new char[kRangeSize]);
        DropRange();
    }
    char* into = direct ? buffer : range_.get();
    const size_t room = direct ? wanted : static_cast<size_t>(kRangeSize);
    size_t got = 0;
    // Until the request is met, not until the buffer is full: at the end of the file the short read
    // is followed by one that answers 0, and never by more.
    while (got < wanted) {
        const ssize_t read =
            ::pread(Descriptor(), into + got, room - got, position + static_cast<int64_t>(got));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return errno;
        if (read == 0) break;
        got += static_cast<size_t>(read);
    }
    if (direct) {
        count += got;
        return 0;
    }
    rangePosition_ = position;
    rangeLength_ = got;
    rangeChanges_ = changes_;
    const size_t take = std::min(wanted, got);
    std::memcpy(buffer, range_.get(), take);
    count += take;
    return 0;
}

int CBlockFile::ReadNext(void* buffer, unsigned n, unsigned* count) {
    unsigned got = n;
    int result = ReadAt(sequential_, buffer, got);
    if (result != 0) got = 0;
    sequential_ += got;
    if (count) *count = got;
    return result;
}

int CBlockFile::ReadLine(char* buffer, int size) {
    if (size < 2) {
        if (size == 1) buffer[0] = '\0';
        return 0;
    }
    int stored = 0;
    int result = 0;
    while (stored < size - 1) {
        char c;
        unsigned count = 0;
        result = ReadNext(&c, 1, &count);
        if (result != 0 || c == '\n' || c == '\0') break;
        buffer[stored++] = c;
    }
    if (stored == 0) {
        buffer[0] = '\0';
        return result;
    }
    while (stored > 0 && (buffer[stored - 1] == '\r' || buffer[stored - 1] == '\n')) --stored;
    buffer[stored] = '\0';
    return 0;
}
