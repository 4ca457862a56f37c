/*
 * Turns text into coloured cells, walking each line from left to right against the loaded
 * definition. ColourLine first tries the end of the innermost open element, then the start of a
 * new one, then a state change, and last a plain word or single character. The stack outlives the
 * call, so lines must come in text order, or the stack be restored with CopyFrom, for an element
 * to colour all the lines it spans. Its entries are borrowed pointers into the definition.
 */
#include "viewer_editor/syntax_highlighter.h"

#include "console/settings.h"

CSyntaxElement* CContextStack::Pop() {
    if (Count() == 0) return nullptr;
    Go(Count() - 1);
    return DetachCurrent();
}

void CContextStack::Push(CSyntaxElement* element) {
    // An element refused here is simply not opened: ColourLine has already coloured its start text
    // and goes on in the enclosing context.
    if (element && Count() < kMaxDepth) TObjectStoreAbstract<CSyntaxElement>::Push(element);
}

void CContextStack::CopyFrom(const CContextStack& other) {
    Clear();
    for (int i = 0; i < other.Count(); i++) TObjectStoreAbstract<CSyntaxElement>::Push(other.At(i));
}

bool CContextStack::SameAs(const CContextStack& other) const {
    if (Count() != other.Count()) return false;
    for (int i = 0; i < Count(); i++)
        if (At(i) != other.At(i)) return false;
    return true;
}

void CSyntaxHighlighter::LoadForFile(const Westring& syntaxFile, const Westring& fileName) {
    // The stack goes first, because its entries point at elements that the definition is about to
    // drop.
    stack.Clear();
    definition.Clear();
    enabled = LoadSyntaxDefinition(definition, syntaxFile, fileName);
}

void AppendChar(CellString& out, wchar_t ch, ColourAttr colour) {
    if (ch == 7 || ch == 8) {
        out.AppendCell(MakeCell(' ', colour));
    } else if (ch == 9) {
        const int width = TabWidth > 0 ? TabWidth : 8;
        // With width 8 and 5 cells in out this adds 3 blanks; with 8 cells it adds 8, since the
        // test follows the append.
        do {
            out.AppendCell(MakeCell(' ', colour));
        } while (out.Length() % width != 0);
    } else {
        out.AppendCell(MakeCell(static_cast<uint32_t>(ch), colour));
    }
}

CSyntaxElement* CSyntaxHighlighter::FindElementStart(const wchar_t* text, const CSyntaxElement* open,
                                                     int& length) {
    auto& elements = definition.elements;
    for (int i = 0; i < elements.Count(); i++) {
        CSyntaxElement* element = elements.At(i);
        if (element->MatchStart(text, open, length)) return element;
    }
    return nullptr;
}

// Applies the change it finds to the stack at once, so the caller's open may be out of date
// afterwards.
CSyntaxStateChange* CSyntaxHighlighter::FindStateChange(const wchar_t* text, const CSyntaxElement* open,
                                                        int& length) {
    auto& changes = definition.stateChanges;
    for (int i = 0; i < changes.Count(); i++) {
        CSyntaxStateChange* change = changes.At(i);
        if (!change->Match(text, open, length)) continue;
        change->Apply(stack, definition.elements);
        return change;
    }
    return nullptr;
}

namespace {

void AppendRun(CellString& out, const wchar_t* text, int n, ColourAttr colour) {
    for (int i = 0; i < n; i++) out.AppendCell(MakeCell(static_cast<uint32_t>(text[i]), colour));
}

}  // namespace

void CSyntaxHighlighter::ColourLine(const wchar_t* line, CellString& out) {
    CSyntaxDefinition& def = definition;
    out.SetDefaultColour(def.defaultColour);
    out.SetLength(0);
    if (!enabled) {
        for (const wchar_t* p = line; *p; p++) AppendChar(out, *p, def.defaultColour);
        return;
    }
    CSyntaxElement* open = stack.Top();
    const wchar_t* p = line;
    while (*p) {
        int length = 0;
        // Tried before any start, so a string whose opening and closing characters are the same
        // closes here instead of opening again.
        if (open && open->MatchEnd(p, length)) {
            AppendRun(out, p, length, open->colour);
            p += length;
            stack.Pop();
        } else if (CSyntaxElement* element = FindElementStart(p, open, length)) {
            AppendRun(out, p, length, element->colour);
            p += length;
            stack.Push(element);
        } else if (CSyntaxStateChange* change = FindStateChange(p, open, length)) {
            AppendRun(out, p, length, change->colour);
            p += length;
        } else {
            const ColourAttr base = open ? open->colour : def.defaultColour;
            if (def.IsWordChar(*p)) {
                const wchar_t* end = p;
                while (*end && def.IsWordChar(*end)) end++;
                ColourAttr colour = base;
                if (*p >= L'0' && *p <= L'9') {
                    // The last admitted number rule wins, while FindWordList takes the first list.
                    // A run starting with a digit is not looked up as a word.
                    for (int i = 0; i < def.numbers.Count(); i++)
                        if (def.numbers.At(i)->context.Admits(open)) colour = def.numbers.At(i)->colour;
                } else if (WordCollection* list = def.FindWordList(p, static_cast<int>(end - p), open)) {
                    colour = list->colour;
                }
                AppendRun(out, p, static_cast<int>(end - p), colour);
                p = end;
            } else {
                ColourAttr colour = base;
                const unsigned char low = static_cast<unsigned char>(*p);
                for (int i = 0; i < def.symbolLists.Count(); i++) {
                    SyntaxSymbolList* list = def.symbolLists.At(i);
                    if (list->symbols[low] && list->context.Admits(open)) colour = list->colour;
                }
                if (open && open->escape != 0 &&
                    *p == static_cast<wchar_t>(static_cast<signed char>(open->escape))) {
                    // Both characters are consumed together, so a closing quote after the escape
                    // is not tested by MatchEnd.
                    if (p[1]) {
                        AppendRun(out, p, 2, colour);
                        p += 2;
                    } else {
                        AppendChar(out, *p, colour);
                        p++;
                    }
                } else {
                    AppendChar(out, *p, colour);
                    p++;
                }
            }
        }
        open = stack.Top();
    }
    // Stops at the first element that may span lines, which stays open for the next call with
    // everything below it.
    while (CSyntaxElement* top = stack.Top()) {
        if (!top->endsAtEndOfLine) break;
        stack.Pop();
    }
}
