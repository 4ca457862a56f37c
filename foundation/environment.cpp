#include "foundation/environment.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

int KeyedValueSet::CompareKeys(const Estring* a, const Estring* b) {
    return strcasecmp(a->Data(), b->Data());
}

const char* KeyedValueSet::Find(const char* name) {
    const Estring key(name);
    KeyedValue* item = TSortedCollection::Find(&key);
    return item ? item->value.Data() : nullptr;
}

void KeyedValueSet::Set(const char* name, const char* value) {
    const Estring key(name);
    KeyedValue* item = TSortedCollection::Find(&key);
    if (!value) {
        if (item) FreeCurrent();  // Find left the cursor on it
        return;
    }
    if (item) {
        // Free the old item and insert a new one: the new spelling may sort elsewhere.
        FreeCurrent();
    }
    KeyedValue* fresh = new KeyedValue{Estring(name), Estring(value)};
    if (Insert(fresh) != 0) delete fresh;
}

int Environment::CompareKeys(const Estring* a, const Estring* b) {
    const int folded = strcasecmp(a->Data(), b->Data());
    return folded != 0 ? folded : std::strcmp(a->Data(), b->Data());
}

const char* Environment::FindExactInChain(const char* name) {
    for (Environment* set = this; set; set = set->parent_)
        if (const char* value = set->Find(name)) return value;
    return nullptr;
}

const char* Environment::FindAnySpelling(const char* name) {
    for (Environment* set = this; set; set = set->parent_) {
        const Estring key(name);
        int index = 0;
        set->Search(&key, &index);
        // Spellings of one name lie side by side in the order; look both ways from where the exact
        // spelling would go.
        for (int i = index - 1; i <= index; ++i) {
            if (i < 0 || i >= set->Count()) continue;
            KeyedValue* item = set->At(i);
            if (strcasecmp(item->name.Data(), name) == 0) {
                while (i > 0 && strcasecmp(set->At(i - 1)->name.Data(), name) == 0) item = set->At(--i);
                return item->value.Data();
            }
        }
    }
    return nullptr;
}

const char* Environment::Get(const char* name) {
    if (!name) return nullptr;
    if (const char* value = FindExactInChain(name)) return value;
    return FindAnySpelling(name);
}

void Environment::Flatten(Environment& target) {
    if (parent_) parent_->Flatten(target);
    for (int i = 0; i < Count(); ++i) {
        const KeyedValue* item = At(i);
        target.Set(item->name.Data(), item->value.Data());
    }
}

ProcessEnvironment::ProcessEnvironment() : ProcessEnvironment(environ) {}

ProcessEnvironment::ProcessEnvironment(char** list) {
    for (char** p = list; p && *p; ++p) {
        const char* text = *p;
        const char* equals = std::strchr(text, '=');
        KeyedValue* item = new KeyedValue;
        if (equals) {
            item->name = Estring(std::string(text, equals - text).c_str());
            item->value = Estring(equals + 1);
        } else {
            item->value = Estring(text);
        }
        if (Insert(item) != 0) delete item;  // the first of two equal names stays
    }
}

// Built in this order before main runs, each the parent of the next.
ProcessEnvironment SystemEnvironment;
Environment ConfiguredEnvironment(&SystemEnvironment);
Environment CommandEnvironment(&ConfiguredEnvironment);
