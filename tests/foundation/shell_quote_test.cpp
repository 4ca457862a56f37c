/*
 * Checks that names quoted by ShellQuote survive three readers: a real shell,
 * RemoveBackslashEscapes and the trimming of a command line. One list of awkward names feeds all
 * three, so a name added there is tried on each path. PrintThroughShell runs the quoted text in a
 * child process and hands back what printf wrote, while small tables pin the exact spelling of the
 * quoting and the positions that FindUnescaped answers. The shell test needs dash and bash under
 * /usr/bin.
 */
#include "foundation/shell_quote.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// Runs `shell -c "printf '%s\n' <quoted>"` and answers its standard output.
std::string PrintThroughShell(const char* shell, const std::string& quoted) {
    int ends[2];
    if (pipe(ends) != 0) return "<pipe>";
    // printf uses its format again for each further argument, so a name that falls apart into
    // words shows in the output: unquoted, a b would print as two lines instead of one.
    const std::string script = "printf '%s\\n' " + quoted;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], 1);
        close(ends[0]);
        close(ends[1]);
        execl(shell, shell, "-c", script.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be written a second time.
        _exit(127);
    }
    // The parent must give up its write end before it reads; while a copy stays open, read would
    // go on waiting instead of answering 0 at the end of the output.
    close(ends[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return output;
}

// Names that a shell would read as more than one word, as code or as something else.
const std::vector<std::string> kHostileNames = {"plain-name_1.txt",
                                                "it's",
                                                "back\\slash",
                                                "$HOME",
                                                "`id`",
                                                "$(id)",
                                                "two\nlines",
                                                "tab\there",
                                                "cr\rhere",
                                                "-rf",
                                                "\xFF\xFE bytes",
                                                "caf\xC3\xA9",
                                                "a b  c",
                                                "*?[x]{a,b}",
                                                "#hash",
                                                "~user",
                                                "semi;colon|pipe&amp<>",
                                                "\"double\"",
                                                "!bang",
                                                std::string(255, 'n'),
                                                "trailing\\",
                                                "end with space ",
                                                "'\n'",
                                                "=eq:colon@at%"};

TEST(ShellQuote, HostileNamesReachDashAndBashAsOneWordExactly) {
    const std::vector<std::string>& names = kHostileNames;
    for (const char* shell : {"/usr/bin/dash", "/usr/bin/bash"}) {
        for (const std::string& name : names) {
            Westring wide;
            wide.DecodeUtf8(name.c_str());
            const std::string quoted = ShellQuote(wide).ToUtf8().Data();
            // The last newline comes from the printf format; everything before it must be the
            // bytes of the name, those that are not valid UTF-8 included.
            EXPECT_EQ(PrintThroughShell(shell, quoted), name + "\n") << shell << " " << quoted;
        }
    }
}

TEST(ShellQuote, EscapesOutsideTheSafeSetAndQuotesControls) {
    // A special character gets a backslash, while a run of controls shares one pair of single
    // quotes: two newlines together give one pair, but a newline and a tab parted by b give two. A
    // backslash before a newline would not do, as a shell drops both.
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"a b.txt", L"a\\ b.txt"},         {L"/tmp/a&b", L"/tmp/a\\&b"}, {L"x!y", L"x\\!y"},
        {L"a*b?c#", L"a\\*b\\?c\\#"},       {L"a\nb\tc", L"a'\n'b'\t'c"}, {L"\n\n", L"'\n\n'"},
        {L"ok_-.,:@%+=/", L"ok_-.,:@%+=/"}, {L"caf\u00e9", L"caf\u00e9"}, {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ShellQuote(Westring(c.in)).Data(), c.out) << Westring(c.in).ToUtf8().Data();
}

TEST(ShellQuote, BackslashEscapesAreRemovedAndRespected) {
    EXPECT_STREQ(RemoveBackslashEscapes(Westring(L"my\\ prog")).Data(), L"my prog");
    EXPECT_STREQ(RemoveBackslashEscapes(Westring(L"a\\\\b")).Data(), L"a\\b");
    EXPECT_STREQ(RemoveBackslashEscapes(Westring(L"end\\")).Data(), L"end");
    // The blank at index 3 follows a backslash and is passed over, so the first match is the one
    // at 8.
    EXPECT_EQ(FindUnescaped(Westring(L"my\\ prog arg"), L" |"), 8);
    EXPECT_EQ(FindUnescaped(Westring(L"a\\|b|c"), L" |"), 4);
    EXPECT_EQ(FindUnescaped(Westring(L"a\\\\ b"), L" "), 3);  // the backslash itself is escaped
    EXPECT_EQ(FindUnescaped(Westring(L"none"), L" |"), -1);
}

// The built-in commands read their arguments back with RemoveBackslashEscapes.
TEST(ShellQuote, WhatShellQuoteWritesReadsBackExactly) {
    for (const std::string& name : kHostileNames) {
        Westring wide;
        wide.DecodeUtf8(name.c_str());
        EXPECT_EQ(RemoveBackslashEscapes(ShellQuote(wide)).ToUtf8().Data(), name) << name;
    }
    // Quotes that ShellQuote did not write stay as they are.
    EXPECT_STREQ(RemoveBackslashEscapes(Westring(L"it's a 'b'")).Data(), L"it's a 'b'");
    EXPECT_STREQ(RemoveBackslashEscapes(Westring(L"''")).Data(), L"''");
}

// Trimming a command line keeps what the quoting of a name wrote: every hostile name, quoted and
// then followed or preceded by typed blanks, reads back whole; only the blanks typed go.
TEST(ShellQuote, TrimmingACommandKeepsTheBlanksThatQuotingEscaped) {
    // A later setlocale may overwrite the string that this call answers, so the name is copied
    // before the locale changes.
    const std::string savedLocale = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C.UTF-8");  // where iswspace answers true for U+3000, as in the program
    // An odd number of backslashes before the last blank escapes it; an even number is made up of
    // escaped backslashes. So a blank after two backslashes goes, and one after three stays.
    // U+3000 stays at both ends although iswspace accepts it.
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"  cat trail\\  ", L"cat trail\\ "},
        {L"cat trail\\\\ ", L"cat trail\\\\"},
        {L"cat trail\\\\\\ ", L"cat trail\\\\\\ "},
        {L"cat x\u3000", L"cat x\u3000"},
        {L"\u3000x\t", L"\u3000x"},
        {L"\\ ", L"\\ "},
        {L" \t\r\n", L""},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(TrimCommandText(Westring(c.in)).Data(), c.out) << Westring(c.in).ToUtf8().Data();
    EXPECT_STREQ(TrimCommandTextRight(Westring(L" a\\  ")).Data(), L" a\\ ");
    for (const std::string& name : kHostileNames) {
        Westring wide;
        wide.DecodeUtf8(name.c_str());
        const Westring quoted = ShellQuote(wide);
        // For the name that ends in a space the quoted text ends in a backslash and a blank; of
        // the three blanks then at the end, two must go.
        EXPECT_STREQ(TrimCommandText(Westring(L"  ") + quoted + L"  ").Data(), quoted.Data()) << name;
    }
    // The locale belongs to the whole process, so later tests would run under C.UTF-8 without
    // this.
    setlocale(LC_CTYPE, savedLocale.c_str());
}

}  // namespace
