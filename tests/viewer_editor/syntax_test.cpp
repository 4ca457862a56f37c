#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/settings.h"
#include "tests/viewer_editor/viewer_test_support.h"
#include "viewer_editor/syntax_highlighter.h"

namespace {

// Colours of the fixtures over the File Viewer colour 0x1B (bright cyan on blue).
constexpr ColourAttr kDefault = 0x1B;
constexpr ColourAttr kGreen = 0x12;
constexpr ColourAttr kYellow = 0x16;
constexpr ColourAttr kRed = 0x14;
constexpr ColourAttr kWhite = 0x17;
constexpr ColourAttr kBrightWhite = 0x1F;
constexpr ColourAttr kCyan = 0x13;

class Syntax : public ::testing::Test {
public:
    void SetUp() override {
        ResetScreenColours();
        ScreenColours[COLOUR_FILE_VIEWER] = kDefault;
        TabWidth = 8;
    }

    // Loads the file for the name; answers whether colouring is on.
    bool Load(const std::string& text, const char* name = "a.c") {
        syntaxFile = dir.Write("yvsyntax.ini", text);
        highlighter.LoadForFile(W(syntaxFile), W(name));
        return highlighter.enabled;
    }

    // The line's characters and a letter per cell for its colour, from the legend.
    std::string Colours(const wchar_t* line) {
        CellString out;
        highlighter.ColourLine(line, out);
        std::string letters;
        for (int i = 0; i < out.Length(); i++) {
            const ColourAttr c = out[i].colour;
            letters += c == kDefault       ? '.'
                       : c == kGreen       ? 'g'
                       : c == kYellow      ? 'y'
                       : c == kRed         ? 'r'
                       : c == kWhite       ? 'w'
                       : c == kBrightWhite ? 'W'
                       : c == kCyan        ? 'c'
                                           : '?';
        }
        return letters;
    }

    TempDir dir;
    std::string syntaxFile;
    CSyntaxHighlighter highlighter;
};

TEST_F(Syntax, WordsIgnoringCaseAreOrderedAsTheyAreSearched) {
    ASSERT_TRUE(Load("[C:*.c]\nwords/i:yellow:IF if Then\n"));
    ASSERT_EQ(highlighter.definition.wordLists.Count(), 1);
    WordCollection* list = highlighter.definition.wordLists.At(0);
    EXPECT_EQ(list->Count(), 2);
    EXPECT_TRUE(list->Holds(W("then")));
    EXPECT_TRUE(list->Holds(W("THEN")));
    EXPECT_EQ(Colours(L"if x Then iff"), "yy...yyyy....");
}

TEST_F(Syntax, SectionsThatApplyAddUpInFileOrder) {
    ASSERT_TRUE(
        Load("[C:*.c]\nwords:yellow:int\n[Other:*.py]\nwords:red:int\n[C source:*.{c,h}]\nwords:red:char\n"
             "[no colon here]\nwords:red:long\n"));
    EXPECT_EQ(highlighter.definition.wordLists.Count(), 2);
    EXPECT_EQ(Colours(L"int char long"), "yyy.rrrr.....");
    EXPECT_FALSE(Load("[C:*.c]\nwords:yellow:int\n", "a.py"));
}

TEST_F(Syntax, StringWithEscapeCarriesOverTheLineEnd) {
    // The string line comes last: its final backslash has no line to join.
    ASSERT_TRUE(Load("[C:*.c]\nwords:yellow:int\nstring:red:'\nstring:green:\":\":\\\n"));
    EXPECT_EQ(highlighter.definition.elements.Count(), 1);  // the string without ':' adds nothing
    EXPECT_EQ(Colours(L"int \"a\\\"b\" int"), "yyy.gggggg.yyy");
    EXPECT_EQ(Colours(L"int \"open"), "yyy.ggggg");
    EXPECT_EQ(Colours(L"int\" int"), "gggg.yyy");
}

TEST_F(Syntax, BlockCommentAcrossLinesAndLineComments) {
    ASSERT_TRUE(
        Load("[C:*.c]\nblockcomment:green:/*:*/\nlinecomment:red://\nwords:yellow:int\n"
             "blockcomment(*)/l:white:#{:}#\n"));
    EXPECT_EQ(Colours(L"int /* a"), "yyy.gggg");
    EXPECT_EQ(Colours(L"int */ int"), "gggggg.yyy");
    EXPECT_EQ(Colours(L"x // int"), "..rrrrrr");
    EXPECT_EQ(Colours(L"int"), "yyy");  // the line comment ended with its line
    EXPECT_EQ(Colours(L"/* #{ x"), "gggwwww");
    EXPECT_EQ(Colours(L"int"), "ggg");  // "#{" ended with the line, the comment goes on
}

TEST_F(Syntax, NumbersSymbolsWordCharsAndTabs) {
    ASSERT_TRUE(
        Load("[C:*.c]\nnumber:red:\nsymbols:white:+-\nwords:yellow:abc123 x_y\nwordchars:_$\n"
             "wordchars:x:y\n"));
    EXPECT_EQ(Colours(L"123abc abc123 +x_y"), "rrrrrr.yyyyyy.wyyy");
    EXPECT_TRUE(highlighter.definition.IsWordChar(L'$'));
    EXPECT_TRUE(highlighter.definition.IsWordChar(L'x'));
    EXPECT_FALSE(highlighter.definition.IsWordChar(L':'));
    // U+0141 is tested by its low byte, 'A'.
    EXPECT_TRUE(highlighter.definition.IsWordChar(static_cast<wchar_t>(0x141)));
    EXPECT_EQ(Colours(L"\t+"), "........w");
}

TEST_F(Syntax, StatesAndStateChanges) {
    ASSERT_TRUE(
        Load("[H:*.h]\nstate:green:pre:#:\nwords(pre):yellow:define\nwords:red:define\n"
             "statechange(pre):cyan:\\::set:after\nstate/l:white:after::\n",
             "a.h"));
    EXPECT_EQ(Colours(L"#define x"), "gyyyyyygg");
    EXPECT_EQ(Colours(L"define"), "yyyyyy");  // "pre" has no end: still open
    EXPECT_EQ(Colours(L": define"), "cwwwwwww");
    EXPECT_EQ(Colours(L"define"), "rrrrrr");  // "after" ended with its line, "pre" was replaced
}

// A rule's states: several names, compared ignoring case; an empty item stands for no state open.
TEST_F(Syntax, RuleStatesListSeveralNamesIgnoringCase) {
    ASSERT_TRUE(
        Load("[C:*.c]\nstate:green:pre:<:>\nstate:cyan:post:{:}\nwords(PRE,Post):yellow:w\n"
             "words(,pre,PRE):red:v\n"));
    EXPECT_EQ(Colours(L"w v <w v> {w v}"), "..r.gygrg.cyccc");
}

// Names outside ASCII ignore case too: a rule's states, a state change's target and colour classes.
TEST_F(Syntax, NamesOutsideAsciiIgnoreCase) {
    ASSERT_TRUE(
        Load("[Colour Classes]\n\xC3\x89"
             "clat: yellow\n\xC3\xA9"
             "clat: red\n[C:*.c]\n"
             "state:green:\xC3\x89tat:<:>\nwords(\xC3\xA9tat):\xC3\x89"
             "CLAT:w\n"
             "state:cyan:\xC3\x96l:{:}\nstatechange:red:!:push:\xC3\xB6L\n"));
    EXPECT_EQ(Colours(L"<w> !w"), "gyg.rc");
}

TEST_F(Syntax, SetToAnUnknownStatePopsAndPushesNothing) {
    ASSERT_TRUE(Load("[C:*.c]\nstate:green:s:<:>\nstatechange(s):red:!:set:nowhere\nwords:yellow:w\n"));
    EXPECT_EQ(Colours(L"<a!w"), "ggry");
}

TEST_F(Syntax, DisabledStillExpandsTabsAndControlCharacters) {
    ASSERT_FALSE(Load("[C:*.c]\nwords:yellow:int\n", "a.txt"));
    CellString out;
    highlighter.ColourLine(L"a\tb\a\b", out);
    ASSERT_EQ(out.Length(), 11);
    EXPECT_EQ(out[8].character, 'b');
    EXPECT_EQ(out[9].character, ' ');
    EXPECT_EQ(out[10].character, ' ');
}

TEST_F(Syntax, IncludesRelativeToTheMainFileAndSelfIncludes) {
    std::string made = dir.Write("sub.ini", "!include inner.ini\n!include sub.ini\nwords:red:sub\n");
    (void)made;
    dir.Write("inner.ini", "words:white:inner\n");
    ASSERT_EQ(system(("mkdir -p " + dir.Path() + "/deep").c_str()), 0);
    dir.Write("deep/inc.ini", "!include sub.ini\n");
    ASSERT_TRUE(Load("[C:*.c]\n!include deep/inc.ini\n!include yvsyntax.ini\nwords:yellow:main\n"));
    EXPECT_EQ(highlighter.definition.wordLists.Count(), 3);
    EXPECT_EQ(Colours(L"main sub inner"), "yyyy.rrr.wwwww");
    // Loading again for the next file starts afresh.
    highlighter.LoadForFile(W(syntaxFile), W("b.c"));
    EXPECT_EQ(highlighter.definition.wordLists.Count(), 3);
}

TEST_F(Syntax, JoinedLinesAndColourClasses) {
    ASSERT_TRUE(
        Load("[Colour Classes]\nkeyword: bright white\nkeyword: red\n[C:*.c]\nwords:keyword:a \\\n  b\n"));
    EXPECT_EQ(highlighter.definition.wordLists.At(0)->Count(), 2);
    EXPECT_EQ(Colours(L"a b"), "W.W");
}

TEST(SyntaxFields, NextFieldAndColourWords) {
    Estring text = " a\\:b : pop: x\\";
    EXPECT_EQ(NextField(text), "a:b");
    EXPECT_EQ(NextField(text), "pop");
    EXPECT_EQ(NextField(text), "x\\");
    EXPECT_EQ(SyntaxColourWords("red", 0x1B), 0x14);
    EXPECT_EQ(SyntaxColourWords("on cyan", 0x1B), 0x3B);
    EXPECT_EQ(SyntaxColourWords("bright white on red", 0x1B), 0x4F);
    EXPECT_EQ(SyntaxColourWords("blue green", 0x00), 0x03);
}

}  // namespace

namespace {

// The syntax file that comes with the program covers the files met first on Linux.
TEST(ShippedSyntaxFile, ColoursTheCommonLanguages) {
    ResetScreenColours();
    const Westring file = W(std::string(YV_SOURCE_DIR) + "/viewer_editor/yvsyntax.ini");
    const char* const names[] = {"main.c",     "x.hpp",    "build.sh", ".bashrc", "tool.py",
                                 "Makefile",   "rules.mk", "yv.ini",   "a.conf",  "README.md",
                                 "index.html", "data.xml", "fix.diff", "x.patch"};
    for (const char* name : names) {
        CSyntaxHighlighter highlighter;
        highlighter.LoadForFile(file, W(name));
        EXPECT_TRUE(highlighter.enabled) << name;
    }
    CSyntaxHighlighter c;
    c.LoadForFile(file, W("main.c"));
    CellString out;
    c.ColourLine(L"int x = 1; /* done */ return \"a\\\"b\";", out);
    const ColourAttr plain = ScreenColours[COLOUR_FILE_VIEWER];
    EXPECT_NE(out[0].colour, plain);          // int
    EXPECT_EQ(out[4].colour, plain);          // x
    EXPECT_NE(out[8].colour, out[0].colour);  // 1
    EXPECT_NE(out[11].colour, plain);         // the comment
    EXPECT_EQ(out[11].colour, out[20].colour);
    EXPECT_EQ(out[29].colour, out[34].colour);  // the escaped quote stays inside the string
    CSyntaxHighlighter text;
    text.LoadForFile(file, W("notes.txt"));
    EXPECT_FALSE(text.enabled);
}

}  // namespace

namespace {

// Sets the file's modification time (seconds and nanoseconds).
void SetModified(const std::string& path, time_t seconds, long nanoseconds) {
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

// A word is coloured by the first list in file order that admits the state and holds it by its own
// case rule, however many lists there are.
TEST_F(Syntax, WordsTakeTheFirstListThatHoldsThem) {
    std::string text =
        "[C:*.c]\nwords:red:If\nwords/i:green:if then\nwords(pre):yellow:foo\nwords:white:foo\n";
    for (int i = 0; i < 2000; i++) text += "words:cyan:w" + std::to_string(i) + " If\n";
    ASSERT_TRUE(Load(text));
    EXPECT_EQ(highlighter.definition.wordLists.Count(), 2004);
    EXPECT_EQ(Colours(L"If if IF THEN foo w1999 w2000"), "rr.gg.gg.gggg.www.ccccc......");
}

// Thousands of continuation lines make one line: one word list with every word.
TEST_F(Syntax, ManyContinuationLinesJoinIntoOne) {
    std::string text = "[C:*.c]\nwords:cyan: \\\n";
    for (int i = 0; i < 20000; i++) text += "  a" + std::to_string(i) + " \\\n";
    text += "last\n";
    ASSERT_TRUE(Load(text));
    ASSERT_EQ(highlighter.definition.wordLists.Count(), 1);
    EXPECT_EQ(highlighter.definition.wordLists.At(0)->Count(), 20001);
    EXPECT_TRUE(highlighter.definition.wordLists.At(0)->Holds(W("a19999")));
    EXPECT_TRUE(highlighter.definition.wordLists.At(0)->Holds(W("last")));
}

// The syntax file is read once while it and its includes keep their inode, size and time.
TEST_F(Syntax, TheFileIsReadAgainOnlyWhenItChanged) {
    const std::string include = dir.Write("inc.ini", "words:red:one\n");
    ASSERT_TRUE(Load("[C:*.c]\n!include inc.ini\nwords:green:two\n"));
    SetModified(syntaxFile, 1000000000, 0);
    SetModified(include, 1000000000, 0);
    highlighter.LoadForFile(W(syntaxFile), W("a.c"));  // read with the times set
    EXPECT_EQ(Colours(L"one two"), "rrr.ggg");
    struct Step {
        const char* name;
        const char* file;  // "main" or "include"
        const char* text;  // same length as before
        bool touch;        // a new modification time
        bool replace;      // a new file renamed over the old one
        const char* colours;
    } steps[] = {
        {"same inode, size and time", "main", "[C:*.c]\n!include inc.ini\nwords:white:two\n", false, false,
         "rrr.ggg"},
        {"new time", "main", "[C:*.c]\n!include inc.ini\nwords:white:two\n", true, false, "rrr.www"},
        {"new inode", "main", "[C:*.c]\n!include inc.ini\nwords:green:two\n", false, true, "rrr.ggg"},
        {"include changed", "include", "words:green:one\n", true, false, "ggg.ggg"},
    };
    long tick = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const bool main = std::string(step.file) == "main";
        const std::string path = main ? syntaxFile : include;
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        if (step.replace) {
            dir.Write("new.ini", step.text);
            ASSERT_EQ(rename((dir / "new.ini").c_str(), path.c_str()), 0);
        } else {
            dir.Write(main ? "yvsyntax.ini" : "inc.ini", step.text);
        }
        SetModified(path, before.st_mtim.tv_sec, step.touch ? ++tick : before.st_mtim.tv_nsec);
        highlighter.LoadForFile(W(syntaxFile), W("a.c"));
        EXPECT_EQ(Colours(L"one two"), step.colours);
    }
}
