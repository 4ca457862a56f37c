#include "foundation/foundation_settings.h"

#include <atomic>

namespace {

// Atomic because worker threads (file find) read settings while the logic thread may install it.
std::atomic<FoundationSettingsProvider> currentProvider{nullptr};

}  // namespace

void SetFoundationSettingsProvider(FoundationSettingsProvider provider) {
    currentProvider = provider;
}

FoundationSettings CurrentFoundationSettings() {
    FoundationSettingsProvider provider = currentProvider;
    return provider ? provider() : FoundationSettings();
}
