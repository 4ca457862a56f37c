/*
 * Compiles a filter expression into a postfix program and runs that program against entries.
 * FilterParser walks the text once, appending patterns and predicates to the lists of a
 * CompiledFilter and operators to its program; Compile empties them all again if the parse fails.
 * Run then evaluates the program on a small stack of booleans, calling WildcardMatch for patterns
 * and PredicateHolds for predicates. Dates, sizes, ages and user or group names are converted to
 * numbers while parsing, so judging an entry is mostly comparing integers.
 */
#include "panels/filter.h"

#include <unistd.h>

#include <climits>
#include <ctime>
#include <cwctype>
#include <initializer_list>
#include <memory>

#include "foundation/file_system.h"
#include "foundation/wildcard.h"
#include "foundation/time_stamp.h"
#include "panels/date_order.h"

namespace {

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The leading decimal number of a text, saturated instead of overflowing.
int64_t LeadingNumber(const wchar_t* text) {
    // Stops at the first character that is not a digit, so text without a leading digit gives 0.
    // The test before the multiplication keeps the next step within range.
    int64_t value = 0;
    for (; *text >= L'0' && *text <= L'9'; ++text) {
        int digit = *text - L'0';
        if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

int64_t Times(int64_t value, int64_t factor) {
    int64_t product;
    return __builtin_mul_overflow(value, factor, &product) ? INT64_MAX : product;
}

wchar_t LastLower(const Westring& text) {
    int n = text.Length();
    return n == 0 ? 0 : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(text[n - 1])));
}

struct Unit {
    wchar_t letter;  // lower case
    int64_t factor;
};

// The leading number of a value, times the factor of the unit letter it ends with (if any).
int64_t NumberWithUnit(const Westring& value, std::initializer_list<Unit> units) {
    // "10k" with the size units gives 10 * 1024 = 10240, and "10K" the same. Without a unit the
    // last character is a digit, matches no letter, and the plain number is returned.
    const int64_t number = LeadingNumber(value.Data());
    const wchar_t last = LastLower(value);
    for (const Unit& unit : units)
        if (unit.letter == last) return Times(number, unit.factor);
    return number;
}

int64_t LocalMidnight(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    // -1 leaves it to the library to find out whether daylight saving time applies on that day.
    t.tm_isdst = -1;
    return LocalTimeToSeconds(t);
}

}  // namespace

int64_t ParseFilterDate(const wchar_t* value, int dateOrder, wchar_t separator) {
    int numbers[3] = {0, 0, 0};
    const wchar_t* text = value;
    // Each number is capped at 100000 so that it fits an int. When no further separator is found,
    // text moves to the end of the string and the remaining numbers stay 0.
    for (int& number : numbers) {
        int64_t n = LeadingNumber(text);
        number = n > 100000 ? 100000 : static_cast<int>(n);
        const wchar_t* next = separator != 0 ? std::wcschr(text, separator) : nullptr;
        text = next ? next + 1 : text + std::wcslen(text);
    }
    int month, day, year;
    if (dateOrder == 0) {
        month = numbers[0], day = numbers[1], year = numbers[2];
    } else if (dateOrder == 1) {
        day = numbers[0], month = numbers[1], year = numbers[2];
    } else {
        year = numbers[0], month = numbers[1], day = numbers[2];
    }
    // With month-day-year order, "3/15/24" gives 2024 and "3/15/71" gives 1971. Years from 100 on
    // are taken as written.
    if (year < 100) year += year < 71 ? 2000 : 1900;
    return LocalMidnight(year, month, day);
}

// Recursive descent over the text, writing the postfix program of the filter. Errors only set the
// flag: the parse goes on, and the filter is then invalid as a whole.
class FilterParser {
public:
    FilterParser(const wchar_t* text, const FilterContext& context, CompiledFilter& out)
        : position(text), context(context), out(out) {}

    bool Run() {
        Expression(0);
        // Text left after a complete expression (a surplus ')', a term without its operator) is an
        // error: taken without it, a typo would silently widen or narrow what the filter selects.
        SkipBlanks();
        if (*position != 0) error = true;
        // The depth was counted while emitting, so an expression that needs more stack than Run
        // has is refused here and not halfway through an evaluation.
        return !error && maxDepth <= kFilterStackSize;
    }

private:
    // Parentheses and negations nest at most this deep; beyond it the value stack would not hold
    // the operands either.
    static constexpr int kMaxNesting = kFilterStackSize;

    void SkipBlanks() {
        while (IsBlank(*position)) ++position;
    }

    // Follows the height the value stack will have in Run: an operand adds one, '!' replaces the
    // top, '&' and '|' turn two values into one. For a|b&c the program is a b c & |, and the
    // height goes 1, 2, 3, 2, 1, so maxDepth is 3.
    void Emit(CompiledFilter::OpKind kind, int index = 0) {
        out.program.push_back({kind, index});
        if (kind == CompiledFilter::kPattern || kind == CompiledFilter::kPredicate) {
            if (++depth > maxDepth) maxDepth = depth;
        } else if (kind != CompiledFilter::kNot) {
            --depth;
        }
    }

    // The lowest precedence level. Each '|' is emitted after both its operands, which gives
    // postfix order and groups from the left: a|b|c becomes a b | c |. Term does the same for '&'
    // and, being called from here, binds tighter.
    void Expression(int nesting) {
        Term(nesting);
        for (;;) {
            SkipBlanks();
            if (*position != L'|' || error) return;
            ++position;
            Term(nesting);
            Emit(CompiledFilter::kOr);
        }
    }

    void Term(int nesting) {
        Factor(nesting);
        for (;;) {
            SkipBlanks();
            if (*position != L'&' || error) return;
            ++position;
            Factor(nesting);
            Emit(CompiledFilter::kAnd);
        }
    }

    void Factor(int nesting) {
        SkipBlanks();
        // Both '!' and '(' recurse with nesting + 1, so this also bounds the parser's own
        // recursion on a long run of either.
        if (nesting >= kMaxNesting) {
            error = true;
            return;
        }
        if (*position == L'!') {
            ++position;
            // Negates a single factor, not the rest of the term: !a&b becomes a ! b &. A whole
            // expression needs parentheses, as in !(a&b).
            Factor(nesting + 1);
            Emit(CompiledFilter::kNot);
        } else if (*position == L'(') {
            ++position;
            Expression(nesting + 1);
            SkipBlanks();
            if (*position == L')')
                ++position;
            else
                error = true;
        } else if (*position == L'%') {
            Predicate();
        } else {
            Pattern();
        }
    }

    // A name pattern runs up to an unquoted '&', ')' or '|'. Quotes are dropped and let those
    // characters into the pattern: "a&b"* is the one pattern a&b*. Blanks inside are kept, while a
    // '!', '%' or '(' after the first character is ordinary text.
    void Pattern() {
        Westring pattern;
        bool quoted = false;
        int collected = 0;
        for (; *position != 0; ++position) {
            wchar_t c = *position;
            if (c == L'"') {
                quoted = !quoted;
                continue;
            }
            if (!quoted && (c == L'&' || c == L')' || c == L'|')) break;
            // An overlong pattern is still scanned to its end, but no more of it is stored.
            if (++collected > kFilterPatternSize) error = true;
            if (!error) pattern += c;
        }
        if (error) return;
        int length = pattern.Length();
        while (length > 0 && IsBlank(pattern[length - 1])) --length;
        // Reached when an operand is missing, as in "a&" or "()".
        if (length == 0) {
            error = true;
            return;
        }
        out.patterns.push_back(pattern.Left(length));
        Emit(CompiledFilter::kPattern, static_cast<int>(out.patterns.size()) - 1);
    }

    void Predicate() {
        ++position;  // '%'
        Westring keyword;
        while (std::iswalpha(static_cast<wint_t>(*position))) keyword += *position++;
        SkipBlanks();

        CompiledFilter::Predicate p{};
        // Tested before the step below, which would otherwise move position past the terminator.
        if (*position == 0) {
            error = true;
            return;
        }
        wchar_t first = *position++;
        // The '=' is optional after '<' and '>' and changes the comparison. After '!' it is
        // required, and after '=' a second one is accepted and changes nothing.
        bool withEqual = *position == L'=';
        if (withEqual) ++position;
        switch (first) {
            case L'=':
                p.comparison = CompiledFilter::kEqual;
                break;
            case L'<':
                p.comparison = withEqual ? CompiledFilter::kLessEqual : CompiledFilter::kLess;
                break;
            case L'>':
                p.comparison = withEqual ? CompiledFilter::kGreaterEqual : CompiledFilter::kGreater;
                break;
            case L'!':
                p.comparison = CompiledFilter::kNotEqual;
                if (!withEqual) error = true;
                break;
            default:
                error = true;
        }
        SkipBlanks();

        bool known = true;
        if (keyword == L"size")
            p.keyword = CompiledFilter::kSize;
        else if (keyword == L"date")
            p.keyword = CompiledFilter::kDate;
        else if (keyword == L"age")
            p.keyword = CompiledFilter::kAge;
        else if (keyword == L"attrib")
            p.keyword = CompiledFilter::kAttrib;
        else if (keyword == L"owner")
            p.keyword = CompiledFilter::kOwner;
        else if (keyword == L"group")
            p.keyword = CompiledFilter::kGroup;
        else if (keyword == L"perm")
            p.keyword = CompiledFilter::kPerm;
        else
            known = false;
        if (!known) error = true;

        // User and group names may hold '-', '_' and '.' as well.
        const bool name =
            known && (p.keyword == CompiledFilter::kOwner || p.keyword == CompiledFilter::kGroup);
        Westring value;
        // The value ends at the first character that cannot belong to it, such as a blank, '&' or
        // ')'. The date separator is accepted for every keyword, not only for dates.
        for (;; ++position) {
            wchar_t c = *position;
            if (c == 0) break;
            bool part = std::iswalnum(static_cast<wint_t>(c)) || c == context.dateSeparator ||
                        (name && (c == L'-' || c == L'_' || c == L'.'));
            if (!part) break;
            value += c;
        }
        if (value.Length() == 0) error = true;
        // Errors in the operator, keyword or value have only set the flag so far; leaving here
        // keeps a half-filled predicate out of the list.
        if (error) return;

        switch (p.keyword) {
            case CompiledFilter::kSize:
                // %size>2m expects 2 * 1048576 = 2097152 bytes.
                p.expected = NumberWithUnit(value, {{L'k', 1024}, {L'm', 1048576}, {L'g', 1073741824}});
                break;
            case CompiledFilter::kDate: {
                p.expected = ParseFilterDate(value.Data(), context.dateOrder, context.dateSeparator);
                // The date is read back from the computed midnight, so dayEnd follows the day
                // really meant. Building the next midnight from the calendar, and not by adding
                // 86400 seconds, keeps it right on days of 23 or 25 hours when the clock changes.
                std::tm day{};
                SecondsToLocalTime(p.expected, day);
                p.dayEnd = LocalMidnight(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday + 1);
                break;
            }
            case CompiledFilter::kAge:
                // Ages are in seconds: 2d is 172800. The letter m means minutes here but mebibytes
                // for %size.
                p.expected = NumberWithUnit(value, {{L'd', 86400}, {L'h', 3600}, {L'm', 60}});
                p.now = context.now;
                break;
            case CompiledFilter::kAttrib:
                // Letters add up to a mask, in either case. PredicateHolds cuts the entry's flags
                // down to that mask, so %attrib=hr needs both flags and %attrib!=hr holds when at
                // least one is missing.
                for (const wchar_t* c = value.Data(); *c; ++c) {
                    switch (std::towupper(static_cast<wint_t>(*c))) {
                        case L'H':
                            p.expected |= ENTRY_HIDDEN;
                            break;
                        case L'R':
                            p.expected |= ENTRY_NOT_WRITABLE;
                            break;
                        case L'D':
                            p.expected |= ENTRY_DIRECTORY;
                            break;
                    }
                }
                break;
            case CompiledFilter::kOwner:
                p.expected = UserNameToId(value.ToUtf8());
                break;
            case CompiledFilter::kGroup:
                p.expected = GroupNameToId(value.ToUtf8());
                break;
            case CompiledFilter::kPerm:
                p.user = geteuid();
                p.group = getegid();
                // The values are those of one permission digit: rw gives 4 | 2 = 6.
                for (const wchar_t* c = value.Data(); *c; ++c) {
                    switch (std::towupper(static_cast<wint_t>(*c))) {
                        case L'R':
                            p.expected |= 4;
                            break;
                        case L'W':
                            p.expected |= 2;
                            break;
                        case L'X':
                            p.expected |= 1;
                            break;
                    }
                }
                break;
        }
        out.predicates.push_back(p);
        Emit(CompiledFilter::kPredicate, static_cast<int>(out.predicates.size()) - 1);
    }

    const wchar_t* position;
    const FilterContext& context;
    CompiledFilter& out;
    bool error = false;
    int depth = 0;
    int maxDepth = 0;
};

FilterContext CurrentFilterContext() {
    FilterContext context;
    // The time is read once per compilation, so all entries judged by one filter have their age
    // measured from the same moment.
    context.now = static_cast<int64_t>(std::time(nullptr));
    context.dateOrder = DateOrder;
    context.dateSeparator = DateSeparator(L'/');
    return context;
}

bool CompiledFilter::Compile(const wchar_t* expression, const FilterContext& context) {
    program.clear();
    patterns.clear();
    predicates.clear();
    valid = FilterParser(expression ? expression : L"", context, *this).Run();
    // A failed parse may leave operators without operands behind; emptying the lists keeps them
    // from outliving it.
    if (!valid) {
        program.clear();
        patterns.clear();
        predicates.clear();
    }
    return valid;
}

bool CompiledFilter::PredicateHolds(const Predicate& p, const entry& e) const {
    int64_t actual = 0;
    int64_t expected = p.expected;
    switch (p.keyword) {
        case kSize:
            actual = e.size;
            break;
        case kDate: {
            // The entry's day starts at expected exactly when its time lies in [expected, dayEnd):
            // comparing the time with the day's bounds gives the same answers as comparing the
            // entry's own midnight, without a time conversion per entry.
            int64_t t = e.time.seconds;
            // Reduces the time to before, within or after the day (-1, 0, 1), and comparing that
            // with 0 serves all six operators. %date<= thus accepts a time late on the day itself,
            // and %date> starts at the next midnight.
            int order = t < p.expected ? -1 : t < p.dayEnd ? 0 : 1;
            actual = order;
            expected = 0;
            break;
        }
        case kAge:
            actual = p.now - e.time.seconds;
            break;
        case kAttrib:
            actual = e.flags & p.expected;
            break;
        case kOwner:
            actual = static_cast<int64_t>(e.uid);
            break;
        case kGroup:
            actual = static_cast<int64_t>(e.gid);
            break;
        case kPerm: {
            // As GetAccessBits, with the user's ids read once at compile time instead of per entry.
            int bits = e.uid == p.user                        ? e.mode >> 6
                       : e.gid == p.group || IsInGroup(e.gid) ? e.mode >> 3
                                                              : e.mode;
            // Only the first class that fits counts, as in the system's own check: an owner
            // without the read bit has no read access even if others have. For the owner of a file
            // with mode 0640 the shift leaves 6 in the low three bits, so %perm=rw holds; & 7
            // drops the higher bits.
            actual = bits & 7 & p.expected;
            break;
        }
    }
    switch (p.comparison) {
        case kEqual:
            return actual == expected;
        case kLess:
            return actual < expected;
        case kLessEqual:
            return actual <= expected;
        case kGreater:
            return actual > expected;
        case kGreaterEqual:
            return actual >= expected;
        case kNotEqual:
            return actual != expected;
    }
    return false;
}

int CompiledFilter::Evaluate(const entry& e) const {
    return Run(e.name, &e);
}

int CompiledFilter::EvaluateName(const wchar_t* name) const {
    return Run(name, nullptr);
}

// Operands push a value and operators work on the top of the stack, so a valid program ends with
// exactly one value. The height checks give -1 instead of reading or writing outside the array.
int CompiledFilter::Run(const wchar_t* name, const entry* e) const {
    if (!valid) return -1;
    bool stack[kFilterStackSize];
    int top = 0;
    for (const Op& op : program) {
        switch (op.kind) {
            case kPattern:
                if (top == kFilterStackSize) return -1;
                stack[top++] = WildcardMatch(patterns[op.index].Data(), name);
                break;
            case kPredicate:
                if (top == kFilterStackSize) return -1;
                // EvaluateName has no entry to offer, so a filter with a predicate cannot be
                // answered for a bare name.
                if (!e) return -1;
                stack[top++] = PredicateHolds(predicates[op.index], *e);
                break;
            case kNot:
                if (top < 1) return -1;
                stack[top - 1] = !stack[top - 1];
                break;
            case kAnd:
                if (top < 2) return -1;
                --top;
                // Both operands have already been evaluated by now, so there is no short cut: the
                // right side of an '&' is judged even when the left is false.
                stack[top - 1] = stack[top - 1] && stack[top];
                break;
            case kOr:
                if (top < 2) return -1;
                --top;
                stack[top - 1] = stack[top - 1] || stack[top];
                break;
        }
    }
    return top == 1 ? (stack[0] ? 1 : 0) : -1;
}

int EvalFilter(const wchar_t* expression, const entry* e) {
    CompiledFilter filter(expression);
    if (!filter.Valid()) return -1;
    // Compiles the expression on every call; to judge many entries, keep one CompiledFilter and
    // call Evaluate.
    if (e != nullptr) return filter.Evaluate(*e);
    return MatchFilterName(expression, L"");
}

int MatchFilterName(const wchar_t* expression, const wchar_t* name) {
    CompiledFilter filter(expression);
    if (!filter.Valid()) return -1;
    // A real entry is built, and EvaluateName not used, so that predicates get an answer too
    // instead of -1. The pointer hands it to FreeEntry on return.
    std::unique_ptr<entry, void (*)(entry*)> named(NewEntry(name ? name : L""), FreeEntry);
    return filter.Evaluate(*named);
}
