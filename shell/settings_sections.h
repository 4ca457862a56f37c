#pragma once

// The archiver records of the settings file: the seven command texts of each of the ten archive
// types, as the "[Archiver:...]" sections give them. The archiver commands take them from here
// until they keep them themselves (SetDefaultArchiverCommandsHook fills the built-in defaults).

#include "foundation/estring.h"

enum { ARCHIVER_TYPE_COUNT = 10, ARCHIVER_FIELD_COUNT = 7 };

// The seven command texts of one archiver, in the order of ArchiverFieldKeys.
struct ArchiverCommandTexts {
    Estring fields[ARCHIVER_FIELD_COUNT];
};

// "Extract", "ExtractListfileSwitch", "Compress", "CompressListfileSwitch", "Delete",
// "CompressDirSpec", "ExtractDirSpec".
extern const char* const ArchiverFieldKeys[ARCHIVER_FIELD_COUNT];
// "ZIP", "RAR", "LHARC", "ARJ", "ACE", "HA", "GZIP", "TAR", "7ZIP", "BZIP2".
extern const char* const ArchiverTypeNames[ARCHIVER_TYPE_COUNT];

extern ArchiverCommandTexts ConfiguredArchivers[ARCHIVER_TYPE_COUNT];
