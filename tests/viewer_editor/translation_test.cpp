/*
 * Steps through the comma-separated code pages in TranslateCP and edits that list in its dialog,
 * with keys queued before each call that waits for them. The position is kept in TranslateCPIndex
 * between calls, so SetUp resets it.
 */
#include <gtest/gtest.h>

#include "console/settings.h"
#include "tests/console/dialog_fixture.h"
#include "viewer_editor/translation_code_page.h"

namespace {

class Translation : public DialogFixture {
public:
    void SetUp() override {
        DialogFixture::SetUp();
        TranslateCPIndex = 0;
        TextCodePage = 819;
    }
    void TearDown() override { TextCodePage = 0; }
};

TEST_F(Translation, StepsThroughTheListAndBackToTheTextCodePage) {
    TranslateCP = "850, 866 ,1251";
    const int expected[] = {850, 866, 1251, 0, 850, 866};
    for (int want : expected) {
        int codePage = -1;
        EXPECT_EQ(NextTranslationCodePage(&codePage), 0);
        EXPECT_EQ(codePage, want);
    }
}

// Neither entry yields a translation: 819 is the text's own page and 987654 does not exist. The
// last check proves that the box took the Enter key.
TEST_F(Translation, TextCodePageAndUnknownPagesGiveZero) {
    TranslateCP = "819,987654";
    int codePage = -1;
    NextTranslationCodePage(&codePage);
    EXPECT_EQ(codePage, 0);
    Key(KEYCODE_ENTER);  // the "Invalid code page" box
    NextTranslationCodePage(&codePage);
    EXPECT_EQ(codePage, 0);
    EXPECT_FALSE(console->EventsPending());
}

TEST_F(Translation, DialogStoresTheList) {
    TranslateCP = "850";
    Keys({KEYCODE_END, ',', '8', '6', '6', KEYCODE_ENTER});
    EXPECT_EQ(EditTranslationCodePages(), 0);
    EXPECT_EQ(TranslateCP, "850,866");
    // Esc must discard the typed '9'.
    Keys({'9', KEYCODE_ESC});
    EXPECT_EQ(EditTranslationCodePages(), -1);
    EXPECT_EQ(TranslateCP, "850,866");
}

}  // namespace
