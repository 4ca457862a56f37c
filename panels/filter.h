#pragma once

#include <cstdint>
#include <vector>

#include "foundation/entry.h"
#include "foundation/westring.h"

// Filter expressions: wildcard name patterns and predicates on size, date, age, attributes, owner,
// group and permissions, joined by '!', '&', '|' and parentheses. An expression is parsed once into a
// CompiledFilter and then evaluated per entry without parsing again. Nothing is shared between
// evaluations, so any thread may evaluate its own filters.

// The value stack of an evaluation and the longest single name pattern; an expression that needs
// more is a syntax error.
constexpr int kFilterStackSize = 100;
constexpr int kFilterPatternSize = 517;

// What an expression is judged against besides the entry.
struct FilterContext {
    int64_t now = 0;               // seconds since 1970, the reference of "%age"
    int dateOrder = 0;             // 0 month-day-year, 1 day-month-year, 2 year-month-day
    wchar_t dateSeparator = L'/';  // the locale's date separator, also part of a value
};

// The running program's context: the present time and the locale's date order and separator.
FilterContext CurrentFilterContext();

// A "%date" value as local midnight in seconds: up to three numbers separated by the date separator,
// in the context's order; a two-digit year below 71 is 20xx, otherwise 19xx.
int64_t ParseFilterDate(const wchar_t* value, int dateOrder, wchar_t separator);

class CompiledFilter {
public:
    CompiledFilter() = default;
    explicit CompiledFilter(const wchar_t* expression) { Compile(expression); }
    CompiledFilter(const wchar_t* expression, const FilterContext& context) { Compile(expression, context); }

    // False on a syntax error; the filter then answers -1 for every entry.
    bool Compile(const wchar_t* expression, const FilterContext& context);
    bool Compile(const wchar_t* expression) { return Compile(expression, CurrentFilterContext()); }
    bool Valid() const { return valid; }

    // 1 when the entry matches, 0 when it does not, -1 when the expression has a syntax error.
    int Evaluate(const entry& e) const;
    // Whether the filter looks at nothing but the name; then EvaluateName judges a bare name as
    // Evaluate would judge its entry (else it answers -1).
    bool NamesOnly() const { return valid && predicates.empty(); }
    int EvaluateName(const wchar_t* name) const;

    enum OpKind : uint8_t { kPattern, kPredicate, kNot, kAnd, kOr };
    enum Keyword : uint8_t { kSize, kDate, kAge, kAttrib, kOwner, kGroup, kPerm };
    enum Comparison : uint8_t { kEqual, kLess, kLessEqual, kGreater, kGreaterEqual, kNotEqual };
    struct Op {
        OpKind kind;
        int index;  // into patterns or predicates
    };
    struct Predicate {
        Keyword keyword;
        Comparison comparison;
        int64_t expected;
        int64_t dayEnd;  // "%date": the midnight after the expected day
        int64_t now;     // "%age"
        uid_t user;      // "%perm": the effective ids of the evaluating process
        gid_t group;
    };

private:
    friend class FilterParser;
    bool PredicateHolds(const Predicate& p, const entry& e) const;
    int Run(const wchar_t* name, const entry* e) const;

    bool valid = false;
    std::vector<Op> program;  // postfix
    std::vector<Westring> patterns;
    std::vector<Predicate> predicates;
};

// 1 when the entry matches the filter expression, 0 when not, -1 for a syntax error.
int EvalFilter(const wchar_t* expression, const entry* e);
// EvalFilter on an entry that carries only the name (size, time, flags, owner and group 0); with the
// name "test" it checks an expression's syntax.
int MatchFilterName(const wchar_t* expression, const wchar_t* name);

// The panel filter dialog for panel index (0 left, 1 right); the caller reads the panel again.
void EditPanelFilter(int index);
