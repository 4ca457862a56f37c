#pragma once

#include <string>
#include <unordered_set>

// The model of one file's syntax colouring, filled from the sections of the syntax definition file
// whose masks match the file's name: word lists, symbol sets, number rules, elements that open and
// close contexts (line comments, block comments, strings, named states), state changes, the word
// characters and the colour classes.

#include <cstdint>
#include <string>
#include <vector>

#include "console/cell.h"
#include "foundation/estring.h"
#include "foundation/object_store.h"
#include "foundation/sorted_collection.h"
#include "foundation/std_file.h"
#include "foundation/string_collections.h"
#include "foundation/westring.h"

class CSyntaxElement;

// The states in which a rule applies: a set of state names compared ignoring case. Kept in a
// vector of just the names it holds: a syntax file may have hundreds of thousands of rules, most
// of them without any state.
class CSyntaxContext {
public:
    // From a comma-separated list: an empty text or an empty item admits the default state (no
    // element open), "*" every state.
    void Set(const Estring& list);
    bool Admits(const CSyntaxElement* open) const;
    int Count() const { return static_cast<int>(names.size()); }

    bool admitsDefault = true;
    bool admitsAll = false;

private:
    // The names upper-cased (FoldedName in syntax_definition.cpp), each once.
    std::unordered_set<std::string> names;
};

// Exact comparison, or after UpperChar of both; answers whether the text is not empty and matches
// at line, with its length.
bool MatchText(const Westring& text, const wchar_t* line, bool caseSensitive, int& length);

class CSyntaxElement {
public:
    virtual ~CSyntaxElement() = default;
    virtual bool MatchStart(const wchar_t* text, const CSyntaxElement* open, int& length) = 0;
    virtual bool MatchEnd(const wchar_t* text, int& length) = 0;
    virtual bool IsActiveIn(const CSyntaxElement* open) const { return context.Admits(open); }

    Estring name;
    CSyntaxContext context;
    ColourAttr colour = 0;
    bool endsAtEndOfLine = false;
    char escape = 0;
};

class CSyntaxLineComment : public CSyntaxElement {
public:
    bool MatchStart(const wchar_t* text, const CSyntaxElement* open, int& length) override;
    bool MatchEnd(const wchar_t*, int&) override { return false; }

    Estring start;
    Westring startWide;  // the start's bytes widened as Latin-1
    bool caseSensitive = true;
};

// Block comments and named states.
class CSyntaxBlock : public CSyntaxElement {
public:
    bool MatchStart(const wchar_t* text, const CSyntaxElement* open, int& length) override;
    bool MatchEnd(const wchar_t* text, int& length) override;

    Westring start;
    Westring end;
    bool caseSensitive = true;
};

class CSyntaxLiteralString : public CSyntaxElement {
public:
    bool MatchStart(const wchar_t* text, const CSyntaxElement* open, int& length) override;
    bool MatchEnd(const wchar_t* text, int& length) override;

    wchar_t openChar = 0;
    wchar_t closeChar = 0;
};

// A list of words with one colour; compared exactly or ignoring case, and ordered the same way.
// The words stand one after another in one text, each ended by a NUL, with their offsets in that
// order: a list costs what it holds (files with 200,000 one-word lists exist).
class WordCollection {
public:
    // Fills the list from the words, in their order; a word equal (by the list's case rule) to an
    // earlier one is dropped. Answers, for each word, whether it was kept.
    std::vector<bool> Build(const std::vector<Westring>& words);
    // The same for words given as (offset, length) spans of one text.
    struct Span {
        uint32_t offset;
        uint32_t length;
    };
    std::vector<bool> Build(const wchar_t* source, const std::vector<Span>& words);
    bool Holds(const Westring& word) const;
    int Count() const { return static_cast<int>(order.size()); }
    // The index-th word in the list's order.
    const wchar_t* At(int index) const { return text.data() + order[static_cast<size_t>(index)]; }
    int Compare(const wchar_t* a, const wchar_t* b) const;

    bool caseSensitive = true;
    ColourAttr colour = 0;
    CSyntaxContext context;

private:
    std::wstring text;
    std::vector<uint32_t> order;
};
typedef WordCollection SyntaxWordList;

struct SyntaxSymbolList {
    ColourAttr colour = 0;
    CSyntaxContext context;
    bool symbols[256] = {};
};

struct SyntaxNumber {
    CSyntaxContext context;
    ColourAttr colour = 0;
};

class CContextStack;

class CSyntaxStateChange {
public:
    bool Match(const wchar_t* text, const CSyntaxElement* open, int& length) const;
    void Apply(CContextStack& stack, TObjectStoreAbstract<CSyntaxElement>& elements);

    enum Action { Push = 0, Pop = 1, Set = 2 };
    ColourAttr colour = 0;
    CSyntaxContext context;
    Westring trigger;
    int action = Set;
    Estring targetName;
    CSyntaxElement* target = nullptr;
    bool caseSensitive = true;
};

// A colour class of the file: a name and its colour words.
struct SyntaxColourClass {
    Estring name;
    Estring words;
};
class SyntaxColourClasses : public TSortedCollection<SyntaxColourClass, Estring> {
public:
    Estring* GetKey(SyntaxColourClass* item) override { return &item->name; }
    int CompareKeys(const Estring* a, const Estring* b) override;
};

class CSyntaxDefinition {
public:
    CSyntaxDefinition();
    // Back to the state of a new definition.
    void Clear();

    // The colour of a colour field: a class name's words, or the field's own words, over the
    // File Viewer colour.
    ColourAttr ParseColour(const Estring& field);

    void AddWords(const Estring& states, ColourAttr colour, const Estring& value, const Estring& options);
    void AddSymbols(const Estring& states, ColourAttr colour, const Estring& value, const Estring& options);
    void AddLineComment(const Estring& states, ColourAttr colour, const Estring& value,
                        const Estring& options);
    void AddBlockComment(const Estring& states, ColourAttr colour, const Estring& value,
                         const Estring& options);
    void AddString(const Estring& states, ColourAttr colour, const Estring& value, const Estring& options);
    void AddNumber(const Estring& states, ColourAttr colour, const Estring& value, const Estring& options);
    void AddState(const Estring& states, ColourAttr colour, const Estring& value, const Estring& options);
    void AddStateChange(const Estring& states, ColourAttr colour, const Estring& value,
                        const Estring& options);

    bool IsWordChar(wchar_t c) const { return wordChars[static_cast<unsigned char>(c)]; }

    // The first word list, in file order, that admits the open element and holds the word (by its
    // own case rule); null when none does. One index over all the lists answers it.
    WordCollection* FindWordList(const wchar_t* word, int length, const CSyntaxElement* open);

    ColourAttr defaultColour;
    bool wordChars[256];
    TObjectStore<SyntaxWordList> wordLists;
    TObjectStore<SyntaxSymbolList> symbolLists;
    TObjectStore<SyntaxNumber> numbers;
    TObjectStoreAbstract<CSyntaxElement> elements;
    TObjectStore<CSyntaxStateChange> stateChanges;
    char defaultEscape = 0;
    SyntaxColourClasses colourClasses;

private:
    // Every word of every list under its lower-case form: the lists that hold it, in file order,
    // with the word as the list holds it (for the lists that compare exactly).
    // Sorted by the hash of the lower-case word (file order kept among equal hashes) before the
    // first look-up after an addition; the words themselves stand one after another in wordText.
    struct WordEntry {
        uint64_t hash;
        int list;
        uint32_t offset;
        uint32_t length;
    };
    std::vector<WordEntry> wordIndex;
    std::wstring wordText;
    bool wordIndexSorted = true;
};

// The open files of a load, the included ones on top.
class CIniStack : public TObjectStore<StdFile> {
public:
    // Opens the file and puts it on top; false on failure, after a message box with the error and
    // the path (none for a missing main file).
    bool Push(const wchar_t* path);
    // A line of the top file, going on with the file below at each end; -1 when none is left.
    int ReadLine(char* buffer, int size);

    // Canonical paths of the files on the stack, for the cycle check.
    WestringStore paths;
};

// Reads the syntax file into the definition (adding to what it holds) for a file name without its
// directory; true when at least one section applied.
bool LoadSyntaxDefinition(CSyntaxDefinition& def, const Westring& syntaxFile, const Westring& fileName);

// The next field of a state change: the text up to the first ':' that no '\' escapes ("\x" stands
// for x, a final "\" for itself), trimmed; text keeps what follows that ':'.
Estring NextField(Estring& text);

// Colour words ("[bri] colour [on [bri] colour]") over a start colour.
ColourAttr SyntaxColourWords(const Estring& words, ColourAttr start);
