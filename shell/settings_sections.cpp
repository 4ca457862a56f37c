#include "shell/settings_sections.h"

#include <strings.h>

#include <algorithm>

const char* const ArchiverFieldKeys[ARCHIVER_FIELD_COUNT] = {
    "Extract", "ExtractListfileSwitch", "Compress",       "CompressListfileSwitch",
    "Delete",  "CompressDirSpec",       "ExtractDirSpec",
};
const char* const ArchiverTypeNames[ARCHIVER_TYPE_COUNT] = {
    "ZIP", "RAR", "LHARC", "ARJ", "ACE", "HA", "GZIP", "TAR", "7ZIP", "BZIP2",
};

std::vector<AssociationLine> ConfiguredAssociations[ASSOCIATION_SECTION_COUNT];
std::vector<EnvironmentLine> ConfiguredEnvironmentLines;
ArchiverCommandTexts ConfiguredArchivers[ARCHIVER_TYPE_COUNT];
void (*HandOverSettingsSections)() = nullptr;

namespace {

std::vector<EnvironmentLine>::iterator LowerBound(const char* name) {
    return std::lower_bound(
        ConfiguredEnvironmentLines.begin(), ConfiguredEnvironmentLines.end(), name,
        [](const EnvironmentLine& line, const char* key) { return strcasecmp(line.name.Data(), key) < 0; });
}

}  // namespace

void SetConfiguredVariable(const Estring& name, const Estring& value) {
    auto place = LowerBound(name.Data());
    if (place != ConfiguredEnvironmentLines.end() && strcasecmp(place->name.Data(), name.Data()) == 0) {
        place->name = name;
        place->value = value;
        return;
    }
    ConfiguredEnvironmentLines.insert(place, EnvironmentLine{name, value});
}

const Estring* FindConfiguredVariable(const char* name) {
    auto place = LowerBound(name);
    if (place != ConfiguredEnvironmentLines.end() && strcasecmp(place->name.Data(), name) == 0)
        return &place->value;
    return nullptr;
}

void ClearSettingsSections() {
    for (auto& list : ConfiguredAssociations) list.clear();
    ConfiguredEnvironmentLines.clear();
}
