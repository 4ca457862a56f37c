/*
 * Tests sets of strings that are kept sorted by their own text, and WestringStore, which keeps the
 * order of insertion. StringCollection and WestringCollection treat spellings that differ in case
 * as one item and keep the first, while FnStringCollection holds both. Add answers 1 for a new
 * item and 0 for one already held. Tests with letters beyond ASCII first switch the character type
 * of the process to UTF-8, as the wide comparisons depend on it.
 */
#include "foundation/string_collections.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

template <class Collection>
std::vector<std::string> Utf8Items(const Collection& collection) {
    std::vector<std::string> items;
    for (int i = 0; i < collection.Count(); ++i) items.push_back(collection.At(i)->ToUtf8().Data());
    return items;
}

std::vector<std::string> NarrowItems(const StringCollection& collection) {
    std::vector<std::string> items;
    for (int i = 0; i < collection.Count(); ++i) items.push_back(collection.At(i)->Data());
    return items;
}

// The case-insensitive wide comparisons need a UTF-8 character type beyond ASCII.
class Utf8Locale {
public:
    // The name is copied into saved_ before the switch, because the next setlocale may overwrite
    // the string it was read from.
    Utf8Locale() : saved_(setlocale(LC_CTYPE, nullptr)) { setlocale(LC_CTYPE, "C.UTF-8"); }
    ~Utf8Locale() { setlocale(LC_CTYPE, saved_.c_str()); }

private:
    std::string saved_;
};

}  // namespace

TEST(StringCollection, CaseInsensitiveSetInKeyOrder) {
    StringCollection collection;
    struct Step {
        const char* text;
        int want;
    } steps[] = {{"cherry", 1}, {"Apple", 1}, {"banana", 1}, {"APPLE", 0},
                 {"Banana", 0}, {"apple", 0}, {"", 1}};
    for (const Step& step : steps) EXPECT_EQ(collection.Add(step.text), step.want) << step.text;
    // The spelling added first stays, so Apple is there and APPLE is not. The empty string is a
    // valid item and sorts before all others.
    EXPECT_EQ(NarrowItems(collection), (std::vector<std::string>{"", "Apple", "banana", "cherry"}));
    Estring key("BANANA");
    ASSERT_NE(collection.Find(&key), nullptr);
    EXPECT_STREQ(collection.Find(&key)->Data(), "banana");
    // The leading comma belongs to the empty first item.
    EXPECT_STREQ(collection.Join().Data(), ",Apple,banana,cherry");
}

TEST(StringCollection, AddCommaListCountsNewFields) {
    struct Case {
        const char* list;
        int want_added;
        const char* want_join;
    } cases[] = {
        {"a,b,a", 2, "a,b"}, {"B,a,b", 2, "a,B"},       {"one", 1, "one"},
        {"", 0, ""},         {"x,\"y,z\"", 2, "x,y,z"},  // a quoted field keeps its comma
        {"a,,b", 3, ",a,b"},                             // an empty field is an item too
    };
    // In B,a,b the last field is refused because B is held, so 2 are added. Join writes no quotes:
    // x and the field y,z come out as x,y,z, which would read back as three fields. An empty list
    // adds nothing, unlike the empty field between two commas.
    for (const Case& c : cases) {
        StringCollection collection;
        EXPECT_EQ(collection.AddCommaList(c.list), c.want_added) << c.list;
        EXPECT_STREQ(collection.Join().Data(), c.want_join) << c.list;
    }
    // Adding to what is there counts only the new ones.
    StringCollection collection;
    collection.Add("a");
    // A is already there as a, so b alone counts.
    EXPECT_EQ(collection.AddCommaList("A,b"), 1);
}

TEST(FnStringCollection, NamesDifferingOnlyInCaseAreBothHeld) {
    // Must stand before the first Add: the two spellings of Ärger sort next to each other only if
    // the comparison can fold Ä and ä.
    Utf8Locale locale;
    FnStringCollection names;
    struct Step {
        const char* name;
        int want;
    } steps[] = {
        {"README", 1}, {"Readme", 1}, {"README", 0}, {"Foo", 1},   {"foo", 1},
        {"foo", 0},    {"bar", 1},    {"Ärger", 1},  {"ärger", 1}, {"ärger", 0},
    };
    for (const Step& step : steps) EXPECT_EQ(names.Add(step.name), step.want) << step.name;
    // Ignoring case first, exact order between names that differ only in case.
    EXPECT_EQ(Utf8Items(names),
              (std::vector<std::string>{"bar", "Foo", "foo", "README", "Readme", "Ärger", "ärger"}));

    // A lookup finds exactly the name asked for.
    Westring key(L"foo");
    ASSERT_NE(names.Find(&key), nullptr);
    EXPECT_STREQ(names.Find(&key)->ToUtf8().Data(), "foo");
    // Both Foo and foo are held, yet neither is an exact match for FOO.
    key = L"FOO";
    EXPECT_EQ(names.Find(&key), nullptr);
    // ... and the neighbour searches stay usable for case-insensitive prefix walks.
    ASSERT_NE(names.FindAtOrAfter(&key), nullptr);
    // FOO sorts just before Foo, since capital O comes before small o. A walk that starts from the
    // capitals therefore meets all spellings of the name.
    EXPECT_STREQ(names.FindAtOrAfter(&key)->ToUtf8().Data(), "Foo");
}

TEST(FnStringCollection, NamesThatAreNotUtf8StayDistinct) {
    Utf8Locale locale;
    FnStringCollection names;
    // Invalid bytes decode to values above any character; they must still order consistently.
    const char* raw[] = {"a\xff", "A\xff", "a\xfe", "a", "\xc0\xaf", "\xed\xa0\x80", "b"};
    for (const char* name : raw) EXPECT_EQ(names.Add(name), 1) << name;
    for (const char* name : raw) EXPECT_EQ(names.Add(name), 0) << name;
    EXPECT_EQ(names.Count(), 7);
    for (int i = 1; i < names.Count(); ++i) {
        // Neighbours must be strictly in order; an answer of 0 would mean that two different names
        // count as the same key.
        EXPECT_LT(names.CompareKeys(names.At(i - 1), names.At(i)), 0) << i;
    }
    // Each name comes back byte for byte.
    for (const char* name : raw) {
        // Decodes the raw bytes the same way for the lookup, so the bad ones must turn into the
        // same values each time and back into the same bytes.
        Westring key(name);
        ASSERT_NE(names.Find(&key), nullptr) << name;
        EXPECT_STREQ(names.Find(&key)->ToUtf8().Data(), name);
    }
}

TEST(WestringCollection, CaseInsensitiveSet) {
    Utf8Locale locale;
    WestringCollection words;
    struct Step {
        const wchar_t* word;
        int want;
    } steps[] = {{L"while", 1}, {L"WHILE", 0}, {L"If", 1}, {L"if", 0},
                 {L"Élan", 1},  {L"élan", 0},  {L"do", 1}};
    for (const Step& step : steps) EXPECT_EQ(words.Add(step.word), step.want);
    // The second spellings were refused, so If and Élan keep their capitals. Élan comes last
    // because é lies above the ASCII letters.
    EXPECT_EQ(Utf8Items(words), (std::vector<std::string>{"do", "If", "while", "Élan"}));
    Westring key(L"IF");
    EXPECT_NE(words.Find(&key), nullptr);
}

TEST(WestringStore, OwnsItsStringsInOrder) {
    WestringStore lines;
    for (const wchar_t* text : {L"first", L"second", L"a line longer than twenty characters"}) {
        // The store takes over each new string and deletes it later, so the caller must not delete
        // it.
        lines.Push(new Westring(text));
    }
    lines.Go(1);
    // Insert places the string before the current one: with the cursor on second, at index 1, the
    // new string takes index 1 and second moves to 2.
    lines.Insert(new Westring(L"inserted"));
    EXPECT_EQ(Utf8Items(lines), (std::vector<std::string>{"first", "inserted", "second",
                                                          "a line longer than twenty characters"}));
    lines.Go(0);
    // Deletes the string as well as taking it out of the list, so 3 of the 4 are left.
    lines.FreeCurrent();
    EXPECT_EQ(lines.Count(), 3);
    // The rest goes with the store (the leak checker would see otherwise).
}
