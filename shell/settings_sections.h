#pragma once

// What the settings file holds besides "[General Options]": the five association sections, the
// "[Environment]" block and the ten archiver records. The settings loader fills these lists in file
// order and the saver writes them back; the association sets, the environment chain and the
// archiver commands take their lines from here (HandOverSettingsSections) until they keep them in
// their own types.

#include <vector>

#include "foundation/estring.h"
#include "foundation/westring.h"

enum { ASSOCIATION_SECTION_COUNT = 5, ARCHIVER_TYPE_COUNT = 10, ARCHIVER_FIELD_COUNT = 7 };

// The association sections in the order of their headers: [Associations], [Viewer Associations],
// [Editor Associations], [Colours], [Directory Colours].
enum AssociationSection {
    ASSOCIATIONS = 0,
    VIEWER_ASSOCIATIONS = 1,
    EDITOR_ASSOCIATIONS = 2,
    COLOUR_ASSOCIATIONS = 3,
    DIRECTORY_COLOUR_ASSOCIATIONS = 4,
};

struct AssociationLine {
    Westring pattern;
    Westring text;
};

// One "[Environment]" variable: the name as written, the value as UTF-8 bytes.
struct EnvironmentLine {
    Estring name;
    Estring value;
};

// The seven command texts of one archiver, in the order of ArchiverFieldKeys.
struct ArchiverCommandTexts {
    Estring fields[ARCHIVER_FIELD_COUNT];
};

// "Extract", "ExtractListfileSwitch", "Compress", "CompressListfileSwitch", "Delete",
// "CompressDirSpec", "ExtractDirSpec".
extern const char* const ArchiverFieldKeys[ARCHIVER_FIELD_COUNT];
// "ZIP", "RAR", "LHARC", "ARJ", "ACE", "HA", "GZIP", "TAR", "7ZIP", "BZIP2".
extern const char* const ArchiverTypeNames[ARCHIVER_TYPE_COUNT];

extern std::vector<AssociationLine> ConfiguredAssociations[ASSOCIATION_SECTION_COUNT];
// Sorted by name without regard to case; one entry per name.
extern std::vector<EnvironmentLine> ConfiguredEnvironmentLines;
extern ArchiverCommandTexts ConfiguredArchivers[ARCHIVER_TYPE_COUNT];

// Replaces the value of the variable of that name (case ignored; the new spelling is kept) or
// inserts it in name order.
void SetConfiguredVariable(const Estring& name, const Estring& value);
// The value of a configured variable, or null.
const Estring* FindConfiguredVariable(const char* name);

// Empties the association lists and the environment (the reload step); the archiver records stay.
void ClearSettingsSections();

// Called after every load and reload with the lists just read, so that the association sets and
// the environment chain can take them over; null until those are installed.
extern void (*HandOverSettingsSections)();
