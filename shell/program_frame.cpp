/*
 * Keeps the values that the shell draws from the locale and the settings, and passes them on to
 * the console and the foundation. InitLocale reads CodePage at the moment it is called, so it has
 * to run after the settings are loaded and again once they change. The title and geometry
 * functions do nothing while there is no console.
 */
#include "shell/program_frame.h"

#include <langinfo.h>

#include "console/console.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "foundation/foundation_settings.h"
#include "foundation/westring.h"
#include "panels/date_order.h"
#include "shell/locale_format.h"

const wchar_t ProductTitle[] = L"Yorvane/L V2.40-dev";

int ThousandsSeparator = ',';
unsigned short SystemCodePage = 850;

namespace {

// Built afresh on each call from the two globals, which hold ',' and 850 until InitLocale stores
// other values.
FoundationSettings ShellFoundationSettings() {
    FoundationSettings settings = SettingsForFoundation();
    settings.SystemCodePage = SystemCodePage;
    settings.ThousandsSeparator = ThousandsSeparator;
    return settings;
}

}  // namespace

void SetWindowTitle(const wchar_t* text) {
    if (!Console) return;
    if (!text) {
        Console->SetTitle(ProductTitle);
        return;
    }
    // Passed on bare, since the prefix below would otherwise stand alone as "YV/L: ".
    if (!*text) {
        Console->SetTitle(L"");
        return;
    }
    Westring title(L"YV/L: ");
    title += Westring(text);
    Console->SetTitle(title.Data());
}

void UpdateScreenGeometry() {
    if (!Console) return;
    SetScreenGeometry(Console->Columns(), Console->Rows());
}

void InitLocale() {
    ThousandsSeparator = FirstCharacterOf(nl_langinfo(THOUSEP), ',');
    ParseDateFormat(nl_langinfo(D_FMT), &DateOrder, DateFormat);
    SystemCodePage = static_cast<unsigned short>(CodePage != 0 ? CodePage : 850);
    if (Console) Console->SetCodePage(SystemCodePage);
    SetFoundationSettingsProvider(ShellFoundationSettings);
    InitCaseTables();
}
