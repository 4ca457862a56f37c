#include "foundation/wildcard.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/case_fold.h"

namespace {

struct NarrowRules {
    static uint32_t Value(char c) { return static_cast<unsigned char>(c); }
    // Literals fold like toupper in the C locale: ASCII letters only.
    static bool SameLiteral(char a, char b) {
        auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
        return upper(a) == upper(b);
    }
    static uint32_t FoldMember(uint32_t c) { return static_cast<uint32_t>(tolower(static_cast<int>(c))); }
    // True when some byte in lo..hi folds to what x folds to.
    static bool RangeHas(uint32_t lo, uint32_t hi, uint32_t x) {
        uint32_t folded = FoldMember(x);
        for (uint32_t c = lo; c <= hi && c <= 255; c++)
            if (FoldMember(c) == folded) return true;
        return false;
    }
};

struct WideRules {
    const CaseFoldTable* table = GetCaseFoldTable();

    static uint32_t Value(wchar_t c) { return static_cast<uint32_t>(c); }
    bool SameLiteral(wchar_t a, wchar_t b) const { return FoldChar(table, a) == FoldChar(table, b); }
    uint32_t FoldMember(uint32_t c) const {
        return static_cast<uint32_t>(FoldChar(table, static_cast<wchar_t>(c)));
    }
    // True when some character in lo..hi folds to what x folds to. Characters above the table fold to
    // themselves, so they are compared directly.
    bool RangeHas(uint32_t lo, uint32_t hi, uint32_t x) const {
        if (x >= lo && x <= hi) return true;
        uint32_t folded = FoldMember(x);
        if (FoldMember(folded) == folded && folded >= lo && folded <= hi) return true;
        if (folded > 0xFFFF) return false;
        const auto& lowers = LowersByUpper();
        auto first = std::lower_bound(lowers.begin(), lowers.end(),
                                      std::make_pair(static_cast<uint16_t>(folded), uint16_t{0}));
        for (auto it = first; it != lowers.end() && it->first == folded; ++it)
            if (it->second >= lo && it->second <= hi && FoldMember(it->second) == folded) return true;
        return false;
    }
};

// The set is evaluated by its last member that covers the character, which gives the same answer as
// filling a table member by member, without the table.
template <typename Char, typename Rules>
bool EvaluateSet(const Char** cursor, Char tested, const Rules& rules) {
    const Char* p = *cursor + 1;
    bool value = true;
    bool result = false;
    if (*p == '^') {
        value = false;
        result = true;
        p++;
    }
    uint32_t x = Rules::Value(tested);
    uint32_t folded = rules.FoldMember(x);
    uint32_t previous = 0;
    while (*p && *p != ']') {
        if (*p == '^') {
            value = !value;
            p++;
            continue;
        }
        if (*p == '-') {
            p++;
            uint32_t end = 255;  // a '-' before the closing ']' runs to 255
            if (*p && *p != ']') end = Rules::Value(*p++);
            if (previous <= end && rules.RangeHas(previous, end, x)) result = value;
            previous = end;
            continue;
        }
        uint32_t member = Rules::Value(*p++);
        if (rules.FoldMember(member) == folded) result = value;
        previous = member;
    }
    *cursor = p;
    return result;
}

// Whether closing stands at or after p, before end (or before the NUL when end is null).
template <typename Char>
bool ClosesLater(const Char* p, const Char* end, Char closing) {
    for (; (!end || p < end) && *p; p++)
        if (*p == closing) return true;
    return false;
}

// One alternative of a brace group against the name; answers the number of name characters it
// covered, or -1.
template <typename Char, typename Rules>
int MatchAlternative(const Char* alternative, const Char* end, const Char* name, const Rules& rules) {
    const Char* start = name;
    for (const Char* p = alternative; p < end; p++, name++) {
        if (*name == 0) return -1;
        if (*p == '?') continue;
        if (*p == '[' && ClosesLater(p + 1, end, Char(']'))) {
            if (!EvaluateSet(&p, *name, rules)) return -1;
            continue;
        }
        if (!rules.SameLiteral(*p, *name)) return -1;
    }
    return static_cast<int>(name - start);
}

// Greedy matcher with one backtrack point: on a mismatch the last '*' takes one more character.
// A later '*' can always do what an earlier one would, so no other backtracking is needed. A brace
// alternative matches the rest of the pattern from where it ends; those continuations are
// remembered by (pattern position, name position), so each is worked out once and groups after
// '*' stay polynomial instead of re-running the rest for every position a '*' tries.
template <typename Char, typename Rules>
class Matcher {
public:
    Matcher(const Char* pattern, const Char* name, const Rules& rules)
        : pattern_(pattern), name_(name), rules_(rules) {}

    bool Match(const Char* pattern, const Char* name);

private:
    enum : uint8_t { kUnknown, kFails, kMatches };

    // The rest of the pattern from p against the name from n, remembered.
    bool Continue(const Char* p, const Char* n) {
        if (memo_.empty()) {  // most matches never get here: no allocation for them
            size_t patternLength = 0;
            while (pattern_[patternLength]) patternLength++;
            while (name_[nameLength_]) nameLength_++;
            memo_.assign((patternLength + 1) * (nameLength_ + 1), kUnknown);
        }
        uint8_t& known =
            memo_[static_cast<size_t>(p - pattern_) * (nameLength_ + 1) + static_cast<size_t>(n - name_)];
        if (known == kUnknown) known = Match(p, n) ? kMatches : kFails;
        return known == kMatches;
    }

    const Char* pattern_;
    const Char* name_;
    const Rules& rules_;
    size_t nameLength_ = 0;
    std::vector<uint8_t> memo_;
};

template <typename Char, typename Rules>
bool Matcher<Char, Rules>::Match(const Char* pattern, const Char* name) {
    const Char* starPattern = nullptr;
    const Char* starName = nullptr;
    const Char* p = pattern;
    const Char* n = name;
    for (;;) {
        bool matched = false;
        if (*p == 0) {
            if (*n == 0) return true;
        } else if (*p == '*') {
            while (*p == '*') p++;
            if (*p == 0) return true;
            starPattern = p;
            starName = n;
            continue;
        } else if (*p == '?') {
            if (*n) {
                p++;
                n++;
                matched = true;
            }
        } else if (*p == '[' && ClosesLater(p + 1, static_cast<const Char*>(nullptr), Char(']'))) {
            if (*n) {
                const Char* q = p;
                if (EvaluateSet(&q, *n, rules_)) {
                    p = q + 1;
                    n++;
                    matched = true;
                }
            }
        } else {
            if (*p == '{' && p[1] != '}' &&
                ClosesLater(p + 1, static_cast<const Char*>(nullptr), Char('}'))) {
                const Char* close = p + 1;
                while (*close != '}') close++;
                for (const Char* alternative = p + 1; alternative <= close;) {
                    const Char* end = alternative;
                    while (end < close && *end != ',') end++;
                    int covered = MatchAlternative(alternative, end, n, rules_);
                    if (covered >= 0 && Continue(close + 1, n + covered)) return true;
                    alternative = end + 1;
                }
                // No alternative leads to a match: the '{' stands for itself.
            }
            if (*n && rules_.SameLiteral(*p, *n)) {
                p++;
                n++;
                matched = true;
            }
        }
        if (matched) continue;
        if (!starPattern || *starName == 0) return false;
        starName++;
        p = starPattern;
        n = starName;
    }
}

template <typename Char, typename Rules>
bool Match(const Char* pattern, const Char* name, const Rules& rules) {
    return Matcher<Char, Rules>(pattern, name, rules).Match(pattern, name);
}

}  // namespace

bool WildcardMatch(const char* pattern, const char* name) {
    return Match(pattern ? pattern : "", name ? name : "", NarrowRules());
}

bool WildcardMatch(const wchar_t* pattern, const wchar_t* name) {
    return Match(pattern ? pattern : L"", name ? name : L"", WideRules());
}

bool MatchCharSet(const char** pattern, char c) {
    return EvaluateSet(pattern, c, NarrowRules());
}

bool MatchCharSet(const wchar_t** pattern, wchar_t c) {
    return EvaluateSet(pattern, c, WideRules());
}

int MakeTargetName(const wchar_t* source, const wchar_t* pattern, Westring& output) {
    Westring result;
    const wchar_t* s = source ? source : L"";
    for (const wchar_t* t = pattern ? pattern : L""; *t; t++) {
        if (*t == L'*') {
            while (*s && *s != L'.') result += *s++;
        } else if (*t == L'?') {
            if (*s) result += *s++;
        } else if (*t == L'.') {
            while (*s && *s != L'.') s++;
            result += L'.';
            if (*s == L'.') s++;
        } else {
            result += *t;
        }
    }
    output = result;
    return 0;
}
