#pragma once

#include "console/cell_string.h"
#include "foundation/object_store.h"
#include "viewer_editor/syntax_definition.h"

// The elements open at a place in the text, the innermost on top. It borrows its elements from the
// definition.
class CContextStack : public TObjectStoreAbstract<CSyntaxElement> {
public:
    // Deeper nesting than this is not followed: a text that opens states without end must not grow
    // the stack (and every saved copy of it) without bound.
    static constexpr int kMaxDepth = 64;

    ~CContextStack() override { FreeAll(); }
    void DeleteItem(CSyntaxElement*) override {}

    void Clear() { FreeAll(); }
    CSyntaxElement* Top() { return Count() > 0 ? At(Count() - 1) : nullptr; }
    CSyntaxElement* Pop();
    void Push(CSyntaxElement* element);
    void CopyFrom(const CContextStack& other);
    bool SameAs(const CContextStack& other) const;
};

class CSyntaxHighlighter {
public:
    // Clears the definition and the stack, then loads the sections of the syntax file that apply to
    // the file name (without its directory); colouring is on when one did.
    void LoadForFile(const Westring& syntaxFile, const Westring& fileName);
    void Disable() { enabled = false; }
    bool Enabled() const { return enabled; }

    // Colours one line, carrying the stack on to the next one.
    void ColourLine(const wchar_t* line, CellString& out);

    CSyntaxElement* FindElementStart(const wchar_t* text, const CSyntaxElement* open, int& length);
    CSyntaxStateChange* FindStateChange(const wchar_t* text, const CSyntaxElement* open, int& length);

    CContextStack stack;
    CSyntaxDefinition definition;
    bool enabled = false;
};

// BEL and BS as a blank, TAB as blanks up to the next multiple of TabWidth from the cells already in
// out (at least one), any other character as itself.
void AppendChar(CellString& out, wchar_t ch, ColourAttr colour);
