#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>

#include "foundation/time_stamp.h"
#include "foundation/westring.h"

// Open flags of StdFile, as bits.
enum : unsigned {
    SF_READ = 1,
    SF_WRITE = 2,  // without SF_APPEND the file is truncated when opened
    SF_CREATE = 4,
    SF_APPEND = 8,         // the position starts at the end; the descriptor is not in append mode
    SF_KEEP_OPEN = 0x10,   // keep the descriptor open across exec
    SF_TEXT = 0x20,        // WriteString writes "\n" as "\r\n"
    SF_EXECUTABLE = 0x40,  // create with 0775 instead of 0664 (before the umask)
    SF_EXCLUSIVE = 0x80,   // create a new file only: O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600
    // CBlockFile: only a regular file whose status gives it bytes is kept open; any other is refused
    // without waiting (as SF_REGULAR) or closed unread, and the open answers ENODATA (a kernel file
    // of size 0 may block the first read).
    SF_REGULAR_DATA = 0x100,
    // Only a regular file is opened, and the open never waits (OpenRegularFile): a FIFO, device or
    // socket answers ENXIO, a directory EISDIR. For every file the program opens by its own choice.
    SF_REGULAR = 0x200,
    SF_NOFOLLOW = 0x400,  // a symbolic link as the last part of the name is refused (ELOOP)
    // With SF_REGULAR or SF_REGULAR_DATA: the caller's directory record says a regular file, so the
    // look before the open is left out (OpenRegularFileAt).
    SF_LISTED_REGULAR = 0x800,
    // Every write goes to the end of the file as it is at that write (O_APPEND), whatever another
    // program wrote or cut meanwhile: for a file that several programs append to (with SF_APPEND).
    SF_APPEND_WRITES = 0x1000,
};

// The one buffered file: a descriptor and a 4096-byte buffer that serves reading and writing in
// turn. Every operation answers 0 or an errno value; reads answer -1 at the end of the file. The
// last result stays recorded (Error()). Errors are sticky for Read and Write until Seek, Rewind or
// Flush; the end of the file blocks further reads but not a Write.
class StdFile {
public:
    static constexpr int kBufferSize = 4096;

    StdFile();
    StdFile(const wchar_t* name, unsigned flags);
    StdFile(const char* utf8_name, unsigned flags);
    virtual ~StdFile();
    StdFile(const StdFile&) = delete;
    StdFile& operator=(const StdFile&) = delete;

    virtual int Open(const wchar_t* name, unsigned flags);
    int OpenUtf8(const char* utf8_name, unsigned flags);
    // Opens the entry name (bytes) of the open directory directoryFd, which stays the caller's;
    // shownName is what Name() answers.
    int OpenAt(int directoryFd, const char* name, const wchar_t* shownName, unsigned flags);
    // The status the open of a regular file took (SF_REGULAR, SF_REGULAR_DATA), null after any other.
    const struct stat* OpenStatus() const { return openStatusKnown_ ? &openStatus_ : nullptr; }
    // Takes over an open descriptor, which Close then closes; name is what Name() answers and flags
    // give only the text mode. 0.
    int Adopt(int fd, const wchar_t* name, unsigned flags);
    virtual int Close();
    int Flush();

    int Read(void* buffer, int n, int* count);
    int Write(const void* buffer, int n);
    int WriteString(const char* text);
    int WriteLine(const char* text);
    int ReadLine(char* buffer, int size);

    int64_t GetSize();
    int Truncate(int64_t length);
    int Seek(int64_t position);
    int SeekRelative(int delta);
    int Rewind();
    int64_t Tell() const { return offset_ + index_ - fill_; }
    int SetOffset(int64_t position);

    int GetTime(TimeStamp& time);
    int GetDosTime(unsigned short& dos_date, unsigned short& dos_time);
    int SetTime(const TimeStamp& time);
    int SetDosTime(unsigned short dos_date, unsigned short dos_time);

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    int Error() const { return error_; }
    bool IsText() const { return text_; }
    const wchar_t* Name() const { return name_.Data(); }

protected:
    enum { kReading = 0, kWriting = 1 };

    int Record(int result) { return error_ = result; }
    int FillBuffer();  // 0, -1 at the end of the file, or errno (recorded)
    int SwitchToReading();
    int OpenBytes(const char* utf8_name, unsigned flags, int directoryFd = AT_FDCWD);

    int fd_ = -1;  // -1 when closed; 0 is a valid descriptor
    int error_ = 0;
    std::unique_ptr<char[]> buffer_;
    int index_ = 0;  // reading: next byte to hand out; writing: bytes waiting
    int fill_ = 0;   // reading: valid bytes in the buffer
    int mode_ = kReading;
    // The descriptor's file offset as this object last set it: code that moves the offset
    // itself (lseek) must not read or write through this object afterwards; CBlockFile reads by
    // position instead.
    int64_t offset_ = 0;
    // Counts every open, close, write, cut, seek and time change made through this object, so that
    // what a derived reader keeps of the contents can tell it may be out of date.
    uint64_t changes_ = 0;
    Westring name_;
    bool text_ = false;
    struct stat openStatus_ {};
    bool openStatusKnown_ = false;
};
