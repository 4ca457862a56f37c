#pragma once

// The settings that the foundation reads but the settings record owns. The settings layer installs a
// provider at start-up that answers the live values; until then (and in the foundation's own tests)
// the defaults below hold.
struct FoundationSettings {
    // Code page of 8-bit text files; 0 stands for 819 (GetTextCodePage).
    int TextCodePage = 0;
    // Word-right steps stop at the end of the next word instead of the start of the one after.
    bool BriefWordRight = true;
    // Code page of 8-bit names and console text: the CodePage setting, 850 while that is 0.
    unsigned short SystemCodePage = 850;
    // The locale's thousands separator, ',' when the locale gives none.
    int ThousandsSeparator = ',';
    // The internal clipboard is mirrored to the X CLIPBOARD selection (GetClipboardLines).
    bool PMClip = true;
};

using FoundationSettingsProvider = FoundationSettings (*)();

// A null provider restores the defaults.
void SetFoundationSettingsProvider(FoundationSettingsProvider provider);
FoundationSettings CurrentFoundationSettings();
