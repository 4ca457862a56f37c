#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_lock.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/break_flag.h"
#include "foundation/file_beside.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/held_directories.h"
#include "foundation/paths.h"
#include "foundation/regular_file.h"
#include "foundation/threads.h"
#include "foundation/work_crew.h"
#include "panels/file_ops/copy_engine_internal.h"
#include "panels/file_ops/copy_progress.h"
#include "panels/file_ops/delete.h"
#include "panels/file_ops/descriptions.h"
#include "panels/file_ops/dir_names.h"

namespace copy_internal {

namespace {

// The small regular files of a directory that the copy made are copied several at once: a copy of
// many small files on a fast disk is bound by the processor time of its system calls, which a few
// threads share out. Each file is copied as CopyRegularFile copies one into such a directory
// (written beside, then linked as a new name, never replacing anything), but nothing is asked: a
// file that fails, or is not what the listing said (a larger file, another kind of entry, a name
// that appeared meanwhile), is left to the one-by-one copy that follows, which asks.
constexpr size_t kFewestTogether = 16;       // fewer regular files of a directory go one by one
constexpr off_t kLargestTogether = 1 << 20;  // larger ones go one by one, with Esc between their steps
constexpr int kMostHelpers = 3;              // beside the logic thread: more gained nothing on ext4

// The crew of the outermost directory being copied, for its whole tree; null outside one (moves
// go one by one).
WorkCrew* copyCrew = nullptr;

}  // namespace

CopyCrewScope::CopyCrewScope(bool move) {
    if (copyCrew || move) return;
    const int helpers = HelperThreadsFor(kMostHelpers);
    if (helpers == 0) return;  // one processor: nothing to share out
    own_.reset(new WorkCrew(helpers));
    copyCrew = own_.get();
}

CopyCrewScope::~CopyCrewScope() {
    if (own_) copyCrew = nullptr;
}

namespace {

struct FileTogether {
    const char* name;  // in the listed directory, and the copy's name
    size_t index;      // in the listing
    bool copied = false;
    bool attributesSet = true;
    int rangeRefusal = 0;
};

// What the files of one run share: read by every thread of the crew, written by none.
struct TogetherRun {
    int sourceFd, destinationFd;
    bool plainModes, useRange;
    CCopyProgress* progress;
    const WorkCrew* crew;
};

void CopyFileTogether(const TogetherRun& run, FileTogether& file) {
    int in;
    do in = openat(run.sourceFd, file.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (in < 0 && errno == EINTR);
    if (in < 0) return;
    struct stat status;
    FileBeside beside;
    bool extras = false;
    // A file of several names goes one by one, where its other names become links to one copy.
    if (fstat(in, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > kLargestTogether ||
        status.st_nlink > 1 ||
        CreateCopyIn(beside, run.destinationFd, file.name, status, run.plainModes,
                     extras = HasExtendedAttributes(in)) != 0) {
        close(in);
        return;
    }
    CopyStepState state;
    state.useRange = state.sparse.useRange = run.useRange;
    const int result =
        CopyDataSteps(in, beside.Descriptor(), nullptr, nullptr, status, true, state, run.crew);
    file.rangeRefusal = state.rangeRefusal;
    if (result == 0)
        file.attributesSet = GiveCopyItsAttributes(in, beside.Descriptor(), status, extras, run.plainModes);
    close(in);
    if (result != 0) return;  // the unpublished copy goes with beside
    if (beside.Publish(false, false) != 0) return;
    file.copied = true;
    if (run.progress) {
        run.progress->done += static_cast<uint64_t>(status.st_size);
        run.progress->redraw = true;
    }
}

}  // namespace

// Copies the small regular files of the current directory pair (listed as names, at the paths
// source and destination) together, where there are enough of them; copied[i] tells which entries
// are done. False when Esc or Break stopped it.
bool CopyFilesTogether(const std::vector<DirName>& names, const Westring& source, const Westring& destination,
                       CCopyProgress* progress, std::vector<bool>& copied) {
    if (!copyCrew || current.sourceFd < 0 || current.destinationFd < 0) return true;
    std::vector<FileTogether> files;
    for (size_t i = 0; i < names.size(); i++)
        if (names[i].type == DT_REG && names[i].name != "descript.ion")
            files.push_back(FileTogether{names[i].name.c_str(), i});
    if (files.size() < kFewestTogether) return true;
    const bool refused = heldDevices.destination != 0 && rangeRefused.source == heldDevices.source &&
                         rangeRefused.destination == heldDevices.destination;
    const TogetherRun run{current.sourceFd, current.destinationFd, current.plainModes, !refused, progress,
                          copyCrew};
    std::atomic<size_t> finished{0};
    auto shown = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const bool whole = copyCrew->Run(
        files.size(),
        [&](size_t i) {
            CopyFileTogether(run, files[i]);
            finished++;
        },
        [&] {
            if (BreakRequested() || EscPressed()) return false;
            // The window names one of the files under way, as often as it is drawn.
            const auto now = std::chrono::steady_clock::now();
            if (progress && now - shown >= std::chrono::milliseconds(100)) {
                shown = now;
                const Westring name(files[std::min(finished.load(), files.size() - 1)].name);
                PrepareCopyWindow(progress, "Copying", (source + L"/" + name).Data(),
                                  (destination + L"/" + name).Data(), 1, 1, false);
                progress->Start();  // again, where a wider window had to be made
            }
            return true;
        });
    copied.assign(names.size(), false);
    for (const FileTogether& file : files) {
        if (file.rangeRefusal != 0 && heldDevices.destination != 0)
            rangeRefused = {heldDevices.source, heldDevices.destination};
        if (!file.copied) continue;
        copied[file.index] = true;
        if (!file.attributesSet) WarnAttributes(progress, (destination + L"/" + Westring(file.name)).Data());
    }
    return whole;
}
}  // namespace copy_internal
