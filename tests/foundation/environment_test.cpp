/*
 * Checks variable sets that are chained by pointer: a lookup asks the nearest set first and then
 * its parents, while a change stays in the set it was made on. Environments keep every spelling of
 * a name as a variable of its own and ignore case only when no exact spelling exists;
 * KeyedValueSet instead holds one variable for all spellings. Flattening merges a chain into a
 * single set.
 */
#include "foundation/environment.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Environment, LookupsFallBackAlongTheChainAndSetsChangeOnlyTheirOwnSet) {
    char* list[] = {const_cast<char*>("PATH=/usr/bin"), const_cast<char*>("HOME=/home/u"), nullptr};
    ProcessEnvironment system(list);
    Environment configured(&system);
    // Lookups go from command to configured to system. A child points at its parent, so parents
    // are declared first and outlive it.
    Environment command(&configured);
    EXPECT_STREQ(command.Get("PATH"), "/usr/bin");
    command.Set("PATH", "/bin");
    EXPECT_STREQ(command.Get("PATH"), "/bin");
    EXPECT_STREQ(system.Get("PATH"), "/usr/bin");
    EXPECT_STREQ(command.Get("home"), "/home/u");  // case ignored when no exact spelling exists
    EXPECT_EQ(command.Get("NOSUCH"), nullptr);
    // An empty value is still a variable; only a null pointer removes it.
    command.Set("X", "");
    EXPECT_STREQ(command.Get("X"), "");
    command.Set("X", nullptr);
    EXPECT_EQ(command.Get("X"), nullptr);
}

TEST(Environment, EverySpellingIsKeptAndReachesTheFlattenedSet) {
    char* list[] = {const_cast<char*>("http_proxy=a"),  const_cast<char*>("HTTP_PROXY=b"),
                    const_cast<char*>("PATH=/usr/bin"), const_cast<char*>("PATH=/second"),
                    const_cast<char*>("noequals"),      nullptr};
    ProcessEnvironment system(list);
    EXPECT_STREQ(system.Get("PATH"), "/usr/bin");  // of two equal names the first stays
    EXPECT_STREQ(system.Get("http_proxy"), "a");
    EXPECT_STREQ(system.Get("HTTP_PROXY"), "b");
    // An entry without an equals sign is kept whole as the value of the empty name.
    EXPECT_STREQ(system.Get(""), "noequals");

    Environment configured(&system);
    configured.Set("path", "/opt/bin");  // a new variable beside PATH, which children still get
    Environment command(&configured);
    command.Set("HTTP_PROXY", "c");
    Environment flat;
    // Nearer sets win per exact spelling: HTTP_PROXY becomes "c", while http_proxy keeps "a" and
    // both PATH and path survive.
    command.Flatten(flat);
    EXPECT_STREQ(flat.Find("PATH"), "/usr/bin");
    EXPECT_STREQ(flat.Find("path"), "/opt/bin");
    EXPECT_STREQ(flat.Find("http_proxy"), "a");
    EXPECT_STREQ(flat.Find("HTTP_PROXY"), "c");
    EXPECT_STREQ(command.Get("Path"), "/opt/bin");  // no exact spelling: the nearest set wins
}

TEST(KeyedValueSet, OneVariablePerNameInAnySpellingWithTheLatestSpelling) {
    KeyedValueSet set;
    set.Set("Keyword", "1");
    set.Set("KEYWORD", "2");
    ASSERT_EQ(set.Count(), 1);
    EXPECT_STREQ(set.At(0)->name.Data(), "KEYWORD");
    EXPECT_STREQ(set.Find("keyword"), "2");
    set.Set("keyword", nullptr);
    EXPECT_EQ(set.Count(), 0);
}

}  // namespace
