#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "foundation/std_file.h"
#include "foundation/westring.h"
#include "panels/file_ops/dir_names.h"

// "descript.ion": one line per described entry, the name (in double quotes when it holds blanks)
// and the description. The program keeps the lines in step when entries are copied, moved and
// deleted. A change rebuilds the file in memory (untouched lines byte for byte, whatever their
// length, with the line ending the file uses) and writes it through an atomic replace.

// While one lives, the changes that RemoveDescription, SetDescription and CopyDescription make are
// gathered per directory (held by a descriptor, never reached by a path again) and each directory's
// file is rebuilt and written once, with every change in the order it was made: a command of many
// entries writes each descript.ion once, not once per entry. The outermost batch writes everything
// when it ends; a nested one (a directory level of a walk) writes what was changed while it was the
// innermost, before the walk finishes or removes that level's directories. Without a batch each
// change is written at once. Logic thread only, as the commands that change files.
class DescriptionBatch {
public:
    DescriptionBatch();
    ~DescriptionBatch();  // Write()
    DescriptionBatch(const DescriptionBatch&) = delete;
    DescriptionBatch& operator=(const DescriptionBatch&) = delete;
    // Writes the changes made since this batch began (by this and deeper batches) now.
    void Write();
    // The outermost one's end says, in one box, the first descript.ion that could not be written.

private:
    int level_;
};

// Writes what a batch holds when its oldest change has waited its longest: called between entries
// and during a long file copy, so that a command killed midway loses no more than that.
void WriteDescriptionsIfDue();
// Takes the name token at the start of a line of length bytes; answers the byte position after it.
int ParseDescriptionName(const char* line, int length, Westring& name);
// Opens the descript.ion of the path's directory for reading (only a regular file, never through a
// link); name gets the path's last part when given. write and create are accepted for the callers'
// sake; changes go through RemoveDescription and SetDescription. Answers 0 or the open error.
int OpenDescriptionFile(const wchar_t* path, Westring* name, StdFile* file, bool write, bool create);
// Deletes the path's line; answers 1 when the file became empty and was deleted (other, when
// given, is closed first: the caller may hold the same file open), else 0 (always 0 inside a batch,
// which writes later). With directory (the open directory the path is an entry of) the line goes
// from that directory's descript.ion, never by the path.
int RemoveDescription(const wchar_t* path, StdFile* other, int directory = AT_FDCWD);
// Replaces the path's line with one carrying the text, at the end of the file.
void SetDescription(const wchar_t* path, const Westring& text);
// Gives the destination the source's description, read from the caller's open source file. With
// destinationDirectory (the open directory the destination is an entry of) the line goes into that
// directory's descript.ion, never by the destination's path.
// With move, the source's next RemoveDescription takes its line out only once the line is written
// at the destination, and not at all when no line was copied (the source keeps what went nowhere).
void CopyDescription(const wchar_t* source, const wchar_t* destination, StdFile* sourceFile,
                     int destinationDirectory = AT_FDCWD, bool move = false);
// Puts a directory's names in the order of the lines of its descript.ion (the caller's open file)
// that describe them, the names it does not describe after them in the listing's order: entries
// copied or moved in this order give the destination their lines in the source's order.
void OrderByDescriptions(StdFile* file, std::vector<DirName>& names);
// Forgets what CopyDescription learnt of the source files it read (a command's end frees it).
void ForgetDescriptionIndexes();
// A directory's descript.ion that a copy or move rebuilt byte for byte as the source's (the
// caller's open source file, status as looked at before anything read it) takes the source's times,
// as the file copied whole would (cp -a and mv keep them). destinationDirectory: the open directory.
void KeepDescriptionTimes(const StdFile& source, const struct stat& status, int destinationDirectory);
void MoveDescription(const wchar_t* source, const wchar_t* destination, StdFile* sourceFile);
