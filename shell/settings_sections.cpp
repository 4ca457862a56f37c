/*
 * Defines the archiver records and the name tables that label their types and fields by position.
 */
#include "shell/settings_sections.h"

const char* const ArchiverFieldKeys[ARCHIVER_FIELD_COUNT] = {
    "Extract", "ExtractListfileSwitch", "Compress",       "CompressListfileSwitch",
    "Delete",  "CompressDirSpec",       "ExtractDirSpec",
};
// Fewer names than the count would still compile, leaving null pointers at the end.
const char* const ArchiverTypeNames[ARCHIVER_TYPE_COUNT] = {
    "ZIP", "RAR", "LHARC", "ARJ", "ACE", "HA", "GZIP", "TAR", "7ZIP", "BZIP2",
};

ArchiverCommandTexts ConfiguredArchivers[ARCHIVER_TYPE_COUNT];
