#pragma once

#include "foundation/estring.h"
#include "foundation/sorted_collection.h"

// Environment variables in sets chained by parent links: the process environment as it was at start
// (SystemEnvironment), the "[Environment]" lines of the settings (ConfiguredEnvironment) and what the
// command line's set command changed (CommandEnvironment). A lookup starts at the end of the chain
// it is given and falls back along the parents.

struct KeyedValue {
    Estring name;
    Estring value;
};

// Names compared ignoring case: at most one variable per name in any spelling. Also holds the
// colour classes of a syntax definition.
class KeyedValueSet : public TSortedCollection<KeyedValue, Estring> {
public:
    KeyedValueSet() = default;
    ~KeyedValueSet() override { FreeAll(); }

    Estring* GetKey(KeyedValue* item) override { return &item->name; }
    int CompareKeys(const Estring* a, const Estring* b) override;

    // The value of the name in this set, else null; valid until that variable changes.
    const char* Find(const char* name);
    // A value replaces that of the variable found by the name, and its spelling as well; a new name
    // is inserted. A null value removes the variable.
    void Set(const char* name, const char* value);
};

// Variables of the environment keep their own spelling: PATH and path, http_proxy and HTTP_PROXY
// are different variables to the programs that get them, so a set holds both and Set only ever
// replaces the one spelled exactly so. Lookups ignore case, an exact spelling winning.
class Environment : public KeyedValueSet {
public:
    Environment() = default;
    explicit Environment(Environment* parent) : parent_(parent) {}

    // Names ordered ignoring case, ties by the exact bytes.
    int CompareKeys(const Estring* a, const Estring* b) override;

    // The value along the chain: the nearest variable of exactly that spelling, else the nearest one
    // of any spelling; null when no set holds the name.
    const char* Get(const char* name);
    // Into the target: the parent's variables first, then this set's, so that the nearest definition
    // of each name wins.
    void Flatten(Environment& target);

    Environment* Parent() const { return parent_; }

private:
    const char* FindExactInChain(const char* name);
    const char* FindAnySpelling(const char* name);

    Environment* parent_ = nullptr;
};

// The process environment: one variable per name=value string (a string without '=' has an empty
// name); of two strings with exactly the same name the first is kept.
class ProcessEnvironment : public Environment {
public:
    ProcessEnvironment();
    // From a list like environ (null-terminated), for tests.
    explicit ProcessEnvironment(char** list);
};

extern ProcessEnvironment SystemEnvironment;
extern Environment ConfiguredEnvironment;
extern Environment CommandEnvironment;
