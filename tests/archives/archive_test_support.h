#pragma once

// Helpers of the archive tests: fixture files made with the real archivers or byte by byte, and a
// listing of an archive as text lines that a table can compare.

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archives/archive.h"
#include "tests/foundation/scratch_dir.h"

namespace archive_test {

// 2020-01-02 03:04:06 UTC, the time of every fixture file (an even second for DOS times).
constexpr int64_t kFixtureTime = 1577934246;

// Runs a shell command in the directory; true when it exits with 0.
bool RunIn(const std::string& directory, const std::string& command);

// The source tree of the archiver fixtures: top.txt (10 bytes), a/x.txt (5), a/b/c.txt (3).
void MakeSourceTree(const ScratchDir& scratch);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

void Put16(std::string& s, size_t at, unsigned value);
void Put32(std::string& s, size_t at, uint32_t value);
unsigned Le16Of(const std::string& s, size_t at);
uint32_t Le32Of(const std::string& s, size_t at);
std::string Le16Bytes(unsigned value);
std::string Le32Bytes(uint32_t value);
unsigned DosDate(int64_t unixTime);
unsigned DosTime(int64_t unixTime);

// A tar member header block: name, octal size, mtime and type flag, with its checksum.
std::string TarHeader(const std::string& name, uint64_t size, char type = '0', int64_t mtime = kFixtureTime,
                      const std::string& prefix = std::string(), unsigned mode = 0644);
// A whole tar archive of (name, data) members, directories for names ending in '/'.
std::string TarArchive(const std::vector<std::pair<std::string, std::string>>& members);

// Hand-made RAR, ACE and HA archives of the fixture members.
std::string RarArchive();
std::string AceArchive();
std::string HaArchive();

// The messages the listers showed since the last Listing.
extern std::vector<std::string> Messages;

struct Listing {
    int error = 0;
    int type = -1;
    std::vector<std::string> lines;
};

// "F dir|name size" or "D dir|name size", with " @seconds" when withTimes and " packed N" when
// withPacked, in the store's order.
Listing ListArchive(const std::string& path, bool withTimes = true, bool withPacked = false);

}  // namespace archive_test
