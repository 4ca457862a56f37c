/*
 * Reads and writes a file through one buffer that serves a single direction at a time, told by
 * mode_. While reading, the buffer holds the fill_ bytes that end at offset_, and index_ is the
 * next one to hand out; while writing, index_ counts the waiting bytes, which belong at offset_.
 * Changing direction therefore flushes the waiting bytes or moves the descriptor back over those
 * read ahead. Results are 0, -1 at the end of the file, or an errno value. Opening, closing,
 * writing and seeking also advance changes_.
 */
#include "foundation/std_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/regular_file.h"

StdFile::StdFile() : buffer_(new char[kBufferSize]) {}

StdFile::StdFile(const wchar_t* name, unsigned flags) : StdFile() {
    if (name) Open(name, flags);
}

StdFile::StdFile(const char* utf8_name, unsigned flags) : StdFile() {
    if (utf8_name) OpenUtf8(utf8_name, flags);
}

StdFile::~StdFile() {
    // The result of the last flush is lost here, so a writer who needs it calls Close first.
    StdFile::Close();
}

int StdFile::Open(const wchar_t* name, unsigned flags) {
    name_ = name ? name : L"";
    return OpenBytes(name_.ToUtf8().Data(), flags);
}

int StdFile::OpenUtf8(const char* utf8_name, unsigned flags) {
    // The decoding keeps every byte, so the name opened is the name given.
    return Open(Westring(utf8_name).Data(), flags);
}

// The system opens `name`, relative to directoryFd; shownName is merely kept in name_.
int StdFile::OpenAt(int directoryFd, const char* name, const wchar_t* shownName, unsigned flags) {
    name_ = shownName ? shownName : L"";
    return OpenBytes(name, flags, directoryFd);
}

// Takes over the descriptor, which Close will close. Of the flags only SF_TEXT matters, since the
// file is already open. offset_ starts at 0 without asking the system, so the descriptor has to
// stand at the start of the file for later positions to be right.
int StdFile::Adopt(int fd, const wchar_t* name, unsigned flags) {
    if (IsOpen()) Close();
    name_ = name ? name : L"";
    text_ = (flags & SF_TEXT) != 0;
    openStatusKnown_ = false;
    fd_ = fd;
    index_ = fill_ = 0;
    mode_ = kReading;
    offset_ = 0;
    ++changes_;
    return Record(0);
}

int StdFile::OpenBytes(const char* path, unsigned flags, int directoryFd) {
    text_ = (flags & SF_TEXT) != 0;
    if (IsOpen()) Close();
    openStatusKnown_ = false;

    int system_flags = (flags & SF_KEEP_OPEN) ? 0 : O_CLOEXEC;
    if (flags & SF_WRITE)
        system_flags |= (flags & SF_READ) ? O_RDWR : O_WRONLY;
    else
        system_flags |= O_RDONLY;
    if (flags & SF_CREATE) system_flags |= O_CREAT;
    // Opening for writing empties an existing file unless SF_APPEND is given, even when SF_READ is
    // given too. SF_APPEND moves to the end once, after the open, while SF_APPEND_WRITES makes the
    // system put each write at the end.
    if ((flags & SF_WRITE) && !(flags & SF_APPEND)) system_flags |= O_TRUNC;
    if (flags & SF_NOFOLLOW) system_flags |= O_NOFOLLOW;
    if (flags & SF_APPEND_WRITES) system_flags |= O_APPEND;
    mode_t permissions = (flags & SF_EXECUTABLE) ? 0775 : 0664;
    if (flags & SF_EXCLUSIVE) {
        // The file must be new: O_EXCL refuses a name that exists, even as a link, so there is
        // nothing to truncate. The permissions let no one but the owner in.
        system_flags = (system_flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW;
        permissions = 0600;
    }

    index_ = fill_ = 0;
    mode_ = kReading;
    offset_ = 0;
    ++changes_;
    int fd;
    if (flags & (SF_REGULAR | SF_REGULAR_DATA)) {
        int error = OpenRegularFileAt(directoryFd, path, fd, system_flags, permissions, openStatus_,
                                      (flags & SF_LISTED_REGULAR) != 0);
        if (error != 0) {
            fd_ = -1;
            return Record(error);
        }
        // openStatus_ was filled from the opened descriptor, so it describes this very file and
        // not whatever the name pointed to before.
        openStatusKnown_ = true;
    } else {
        do {
            fd = ::openat(directoryFd, path, system_flags, permissions);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            fd_ = -1;
            return Record(errno);
        }
    }
    fd_ = fd;
    if (flags & SF_APPEND) {
        off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0) return Record(errno);
        offset_ = end;
    }
    return Record(0);
}

// A flush failure takes precedence over one from close(). The descriptor is given up either way,
// and bytes that could not be written are dropped with the buffer.
int StdFile::Close() {
    if (!IsOpen()) return 0;
    int result = Flush();
    // The descriptor is gone after close() whatever it answers, so it is never retried.
    if (::close(fd_) != 0 && result == 0) result = errno;
    fd_ = -1;
    openStatusKnown_ = false;
    mode_ = kReading;
    index_ = fill_ = 0;
    offset_ = 0;
    ++changes_;
    return Record(result);
}

// After a failure the call can be repeated. If 60 of 100 waiting bytes went out, the other 40 move
// to the front, index_ becomes 40 and offset_ grows by 60, so the next flush resumes exactly
// there.
int StdFile::Flush() {
    if (mode_ != kWriting || index_ == 0) return Record(0);
    ++changes_;
    int written = 0;
    while (written < index_) {
        ssize_t n = ::write(fd_, buffer_.get() + written, index_ - written);
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        int failure = n < 0 ? errno : EIO;
        // Keep what was not written, so that nothing is silently dropped.
        std::memmove(buffer_.get(), buffer_.get() + written, index_ - written);
        index_ -= written;
        offset_ += written;
        return Record(failure);
    }
    offset_ += written;
    index_ = 0;
    return Record(0);
}

int StdFile::FillBuffer() {
    ssize_t n;
    do {
        n = ::read(fd_, buffer_.get(), kBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Record(errno);
    index_ = 0;
    fill_ = static_cast<int>(n);
    offset_ += n;
    // The end is answered but not recorded, because a caller that already has some bytes still
    // succeeds.
    return n == 0 ? -1 : 0;
}

int StdFile::SwitchToReading() {
    int result = Flush();
    if (result != 0) return result;  // still writing: the waiting bytes are kept
    mode_ = kReading;
    // With an empty buffer, offset_ alone is the position, so reading continues right behind the
    // last byte written.
    index_ = fill_ = 0;
    return 0;
}

// A short read is a success, and the end is reported once nothing could be copied. With 10 bytes
// left and 16 wanted, the first call answers 0 with count 10 and the next answers -1 with count 0.
// After an error, count still tells how many bytes arrived.
int StdFile::Read(void* buffer, int n, int* count) {
    if (count) *count = 0;
    if (mode_ == kWriting) {
        int result = SwitchToReading();
        if (result != 0) return result;
    }
    if (n <= 0) return error_;
    char* out = static_cast<char*>(buffer);
    int copied = 0;
    bool at_end = false;
    while (copied < n && error_ == 0) {
        if (index_ >= fill_) {
            int result = FillBuffer();
            if (result == -1) at_end = true;
            if (result != 0) break;
        }
        int take = std::min(fill_ - index_, n - copied);
        std::memcpy(out + copied, buffer_.get() + index_, take);
        index_ += take;
        copied += take;
    }
    if (count) *count = copied;
    if (copied == n) return 0;
    if (at_end) return copied > 0 ? 0 : Record(-1);
    return error_;
}

int StdFile::Write(const void* buffer, int n) {
    if (mode_ == kReading) {
        if (error_ > 0) return error_;
        // The descriptor stands behind the bytes read ahead, so it goes back to the reader's
        // position first; otherwise the write would land too far on. Tell has to run before index_
        // and fill_ are cleared.
        int result = SetOffset(Tell());
        if (result != 0) return result;
        index_ = fill_ = 0;
        mode_ = kWriting;
        error_ = 0;  // the end of the file does not stop a write
    }
    if (error_ != 0 || n <= 0) return error_;
    ++changes_;
    const char* in = static_cast<const char*>(buffer);
    while (n > 0) {
        int take = std::min(kBufferSize - index_, n);
        std::memcpy(buffer_.get() + index_, in, take);
        index_ += take;
        in += take;
        n -= take;
        // A full buffer goes out at once, which leaves room for the next turn. If that fails,
        // bytes already taken from the caller stay in the buffer.
        if (index_ == kBufferSize) {
            int result = Flush();
            if (result != 0) return result;
        }
    }
    return 0;
}

// In text mode each newline is written as CR LF, so "a\nb" takes four bytes. A null text writes
// nothing but still switches the file to writing.
int StdFile::WriteString(const char* text) {
    if (!text) return Write("", 0);
    if (!text_) return Write(text, static_cast<int>(std::strlen(text)));
    while (*text) {
        const char* newline = std::strchr(text, '\n');
        if (!newline) return Write(text, static_cast<int>(std::strlen(text)));
        int result = Write(text, static_cast<int>(newline - text));
        if (result == 0) result = Write("\r\n", 2);
        if (result != 0) return result;
        text = newline + 1;
    }
    return error_;
}

// The newline is written as a single byte whatever text_ says, and a null text gives an empty
// line.
int StdFile::WriteLine(const char* text) {
    int result = text ? Write(text, static_cast<int>(std::strlen(text))) : 0;
    if (result == 0) result = Write("\n", 1);
    return result;
}

// Reads up to a newline or zero byte, which is consumed but not stored, and drops carriage returns
// at the end. A longer line comes in pieces: with size 5, "abcdefg" gives "abcd" and then "efg".
// An empty line answers 0 with an empty buffer, so the result and not the text tells the end.
int StdFile::ReadLine(char* buffer, int size) {
    if (size < 2) {
        if (size == 1) buffer[0] = 0;
        return error_;
    }
    buffer[0] = 0;
    if (mode_ == kWriting) {
        int result = SwitchToReading();
        if (result != 0) return result;
    }
    int stored = 0;
    while (stored < size - 1 && error_ == 0) {
        if (index_ >= fill_) {
            int result = FillBuffer();
            if (result == -1) Record(-1);
            if (result != 0) break;
        }
        char c = buffer_[index_++];
        if (c == '\n' || c == '\0') break;
        buffer[stored++] = c;
    }
    if (stored == 0) return error_;
    while (stored > 0 && (buffer[stored - 1] == '\r' || buffer[stored - 1] == '\n')) stored--;
    buffer[stored] = 0;
    // A last line without a newline is a success although the end was met; the next call stores
    // nothing and answers -1.
    return Record(0);
}

int64_t StdFile::GetSize() {
    struct stat status;
    if (::fstat(fd_, &status) != 0) return -1;
    int64_t size = status.st_size;
    // Bytes still waiting in the buffer belong to the file already.
    if (mode_ == kWriting && index_ > 0) size = std::max<int64_t>(size, offset_ + index_);
    return size;
}

int StdFile::Truncate(int64_t length) {
    // Waiting bytes go out before the cut; written later, they could lengthen the file again.
    int result = Flush();
    if (result != 0) return result;
    if (mode_ == kReading && fill_ > 0) {
        // The read buffer may hold bytes that the cut removes.
        result = SetOffset(Tell());
        if (result != 0) return result;
        index_ = fill_ = 0;
    }
    ++changes_;
    int status;
    do {
        status = ::ftruncate(fd_, length);
    } while (status != 0 && errno == EINTR);
    return Record(status == 0 ? 0 : errno);
}

// A position inside the read buffer needs no system call. With offset_ 1000 and fill_ 600 the
// buffer covers 400 to 1000, and position 450 just sets index_ to 50. Position 1000 is allowed
// too: it leaves the buffer used up, and the next read refills it.
int StdFile::Seek(int64_t position) {
    ++changes_;
    if (mode_ == kWriting) {
        int result = SwitchToReading();
        if (result != 0) return result;
    }
    if (position >= offset_ - fill_ && position <= offset_) {
        index_ = static_cast<int>(position - (offset_ - fill_));
        return Record(0);
    }
    int result = SetOffset(position);
    if (result != 0) return result;
    index_ = fill_ = 0;
    return Record(0);
}

int StdFile::SeekRelative(int delta) {
    return Seek(Tell() + delta);
}

int StdFile::Rewind() {
    // Dropping the read buffer makes the next read see what is on disk now.
    if (error_ == 0 && mode_ == kReading) index_ = fill_ = 0;
    return Seek(0);
}

// Moves the descriptor alone. The buffer still describes the old place, so callers clear index_
// and fill_ after success, and keep them when this fails.
int StdFile::SetOffset(int64_t position) {
    ++changes_;
    if (position == offset_ && IsOpen()) return 0;
    off_t result = ::lseek(fd_, position, SEEK_SET);
    if (result < 0) return Record(errno);
    offset_ = result;
    return 0;
}

// Reads the time from the descriptor without flushing, so bytes still waiting can change it later.
int StdFile::GetTime(TimeStamp& time) {
    struct stat status;
    if (::fstat(fd_, &status) != 0) return Record(errno);
    time =
        TimeStamp(static_cast<int64_t>(status.st_mtim.tv_sec), static_cast<int32_t>(status.st_mtim.tv_nsec));
    return 0;
}

int StdFile::GetDosTime(unsigned short& dos_date, unsigned short& dos_time) {
    TimeStamp time;
    int result = GetTime(time);
    if (result == 0) time.ToDosDateTime(dos_date, dos_time);
    return result;
}

int StdFile::SetTime(const TimeStamp& time) {
    // A write after futimens would replace the new time, so waiting bytes go out first.
    int result = Flush();
    if (result != 0) return result;
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = time.nanoseconds;
    ++changes_;
    return Record(::futimens(fd_, times) == 0 ? 0 : errno);
}

int StdFile::SetDosTime(unsigned short dos_date, unsigned short dos_time) {
    return SetTime(TimeStamp(dos_date, dos_time));
}
