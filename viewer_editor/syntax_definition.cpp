/*
 * Turns the text of a syntax file into the rules that colour one file, and matches those rules
 * against lines of text. LoadSyntaxDefinition gets the file's joined and trimmed lines from a
 * one-entry cache or by reading the file with its includes, picks the sections whose wildcard fits
 * the file name, and hands their lines to AddKeyLine, which calls the adder for the key. Line
 * order matters: a colour class or default escape affects only the lines after it, because both
 * are looked up while a line is parsed. While text is coloured, FindWordList, the MatchStart and
 * MatchEnd methods and the state changes are asked in turn which rule applies under the currently
 * open element.
 */
#include "viewer_editor/syntax_definition.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "console/colour_words.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "foundation/file_system.h"
#include "foundation/paths.h"
#include "foundation/text_helpers.h"
#include "foundation/wildcard.h"
#include "viewer_editor/syntax_highlighter.h"

namespace {

// Bounds one physical line as read into the buffer. A line built from continuations may grow
// longer, since it is gathered in a std::string.
constexpr int kLineSize = 1024;
// Includes deeper than this are refused: a chain of files that include each other under new names
// must end somewhere.
constexpr int kMaxIncludeDepth = 16;

// The letter must be passed in lower case: or-ing 0x20 turns an upper-case option into lower case
// ('I' 0x49 becomes 0x69), so "/I" and "/i" mean the same.
bool HasOption(const Estring& options, char letter) {
    for (int i = 0; i < options.Length(); i++)
        if ((options[i] | 0x20) == letter) return true;
    return false;
}

// Splits text at its first c: the part before (trimmed) is answered, text keeps the rest
// (trimmed); without c the whole text is answered and text becomes empty.
Estring SplitAt(Estring& text, char c, bool* found = nullptr) {
    // Calling this repeatedly peels off one field at a time: "a : b : c" answers "a" and leaves "b
    // : c". The found flag separates a missing separator from an empty field, since ":x" also
    // answers an empty text but with found true.
    const int at = text.Find(c);
    if (found) *found = at >= 0;
    if (at < 0) {
        Estring all = text.Trim();
        text = "";
        return all;
    }
    Estring before = text.Left(at).Trim();
    text = text.Mid(at + 1, text.Length() - at - 1).Trim();
    return before;
}

// The path with its links resolved, for telling whether a file is already being read; the path
// itself when it cannot be resolved.
Westring ResolvedPath(const wchar_t* path) {
    // An empty answer from RealPath counts as failure, so an unresolvable path is still compared
    // under its own name.
    const Estring real = RealPath(Westring(path).ToUtf8());
    return real.Length() > 0 ? Westring(real.Data()) : Westring(path);
}

Westring FromUtf8(const Estring& text) {
    Westring wide;
    wide.DecodeUtf8(text.Data());
    return wide;
}

}  // namespace

ColourAttr SyntaxColourWords(const Estring& words, ColourAttr start) {
    Estring rest = words.Trim();
    return ParseColourWords(rest, start);
}

namespace {

// A name as compared ignoring case: upper-cased with the program's case table, characters outside
// ASCII too (the name's bytes read as UTF-8; bytes that are not keep their value).
std::string FoldedName(const char* text, size_t length) {
    // ASCII letters are folded in place and tell on the way whether that is enough. One byte of
    // 0x80 or above discards this result and converts the untouched original through the wide
    // form, because a multi-byte character cannot be folded byte by byte.
    std::string folded(text, length);
    bool ascii = true;
    for (char& c : folded) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (ascii) return folded;
    const Estring upper = Westring(std::string(text, length).c_str()).ToUpper().ToUtf8();
    return std::string(upper.Data(), static_cast<size_t>(upper.Length()));
}

std::string FoldedName(const Estring& name) {
    return FoldedName(name.Data(), static_cast<size_t>(name.Length()));
}

}  // namespace

// Replaces the earlier contents. The list is read twice because the two readings answer different
// questions: the names to look up, and the special items. For "tag," the first pass stores "TAG",
// and the second sees the empty item after the comma and admits the default state as well.
void CSyntaxContext::Set(const Estring& list) {
    names.clear();
    // The fields as a settings list gives them (quoting included), each name once; read in one
    // pass over the text, the names kept in a hash set.
    const char* p = list.Data();
    const char* const end = p + list.Length();
    while (p < end && *p) {
        const char* before = p;
        const Estring name = ReadCommaField(&p);
        names.insert(FoldedName(name));
        if (p <= before) break;  // a field that consumed nothing would loop for ever
    }
    // An entirely blank list admits the default state only, so a rule written without states does
    // not apply inside an open element.
    admitsAll = false;
    admitsDefault = list.Trim().Length() == 0;
    // The raw items: an empty one admits the default state, "*" every state.
    for (const char* item = list.Data();;) {
        const char* comma = strchr(item, ',');
        const char* stop = comma ? comma : item + strlen(item);
        const char* from = item;
        while (from < stop && (*from == ' ' || *from == '\t')) from++;
        const char* to = stop;
        while (to > from && (to[-1] == ' ' || to[-1] == '\t')) to--;
        // Blanks around an item do not count, so "a, ,b" has an empty middle item and admits the
        // default state.
        if (to == from) admitsDefault = true;
        if (to - from == 1 && *from == '*') admitsAll = true;
        if (!comma) break;
        item = comma + 1;
    }
}

// A null open element stands for the default state, which has no name to look up. The empty test
// comes before the name is folded, which spares building a string for rules that name no state.
bool CSyntaxContext::Admits(const CSyntaxElement* open) const {
    if (admitsAll) return true;
    if (!open) return admitsDefault;
    if (names.empty()) return false;
    return names.count(FoldedName(open->name)) != 0;
}

// Compares at the start of line only; the caller moves the position. An empty text is never a
// match, so a block with an empty end text is not closed by MatchEnd. The length is written on
// success only.
bool MatchText(const Westring& text, const wchar_t* line, bool caseSensitive, int& length) {
    const int n = text.Length();
    if (n == 0) return false;
    const wchar_t* t = text.Data();
    for (int i = 0; i < n; i++) {
        if (line[i] == 0) return false;
        if (line[i] == t[i]) continue;
        if (caseSensitive || UpperChar(line[i]) != UpperChar(t[i])) return false;
    }
    length = n;
    return true;
}

bool CSyntaxLineComment::MatchStart(const wchar_t* text, const CSyntaxElement* open, int& length) {
    return IsActiveIn(open) && MatchText(startWide, text, caseSensitive, length);
}

bool CSyntaxBlock::MatchStart(const wchar_t* text, const CSyntaxElement* open, int& length) {
    return IsActiveIn(open) && MatchText(start, text, caseSensitive, length);
}

bool CSyntaxBlock::MatchEnd(const wchar_t* text, int& length) {
    return MatchText(end, text, caseSensitive, length);
}

bool CSyntaxLiteralString::MatchStart(const wchar_t* text, const CSyntaxElement* open, int& length) {
    // The character is compared before the state, so most positions are rejected without a name
    // lookup.
    if (*text != openChar || !IsActiveIn(open)) return false;
    length = 1;
    return true;
}

bool CSyntaxLiteralString::MatchEnd(const wchar_t* text, int& length) {
    if (*text != closeChar) return false;
    length = 1;
    return true;
}

// This one rule serves sorting, dropping duplicates and searching. Holds relies on the list having
// been sorted with it, so caseSensitive has to be set before Build and left alone afterwards.
int WordCollection::Compare(const wchar_t* a, const wchar_t* b) const {
    return caseSensitive ? wcscmp(a, b) : wcscasecmp(a, b);
}

std::vector<bool> WordCollection::Build(const std::vector<Westring>& words) {
    std::wstring joined;
    std::vector<Span> spans;
    for (const Westring& word : words) {
        spans.push_back(Span{static_cast<uint32_t>(joined.size()), static_cast<uint32_t>(word.Length())});
        joined.append(word.Data(), static_cast<size_t>(word.Length()));
        joined.push_back(L'\0');
    }
    return Build(joined.data(), spans);
}

// Stores the distinct words in text, in file order and each terminated, and fills order with their
// offsets in sorted order. The answer has one flag per input word. For "if If for" ignoring case
// the flags are true, false, true, text holds "if" at 0 and "for" at 3, and order becomes 3, 0.
std::vector<bool> WordCollection::Build(const wchar_t* source, const std::vector<Span>& words) {
    // Each word is compared where it stands, terminated in a copy of its own characters only for
    // the moment of the comparison: a word's text is copied once, into the list.
    std::wstring left, right;
    auto compare = [&](uint32_t a, uint32_t b) {
        left.assign(source + words[a].offset, words[a].length);
        right.assign(source + words[b].offset, words[b].length);
        return Compare(left.c_str(), right.c_str());
    };
    // Sorted by the case rule, the file order kept among equals: the first of each run of equal
    // words is the one kept.
    std::vector<uint32_t> byWord(words.size());
    for (size_t i = 0; i < words.size(); i++) byWord[i] = static_cast<uint32_t>(i);
    std::stable_sort(byWord.begin(), byWord.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
    std::vector<bool> kept(words.size(), false);
    size_t characters = 0;
    for (size_t i = 0; i < byWord.size(); i++) {
        // Comparing with the direct neighbour is enough even when that neighbour was itself
        // dropped, since all words of a run are equal.
        if (i > 0 && compare(byWord[i - 1], byWord[i]) == 0) continue;
        kept[byWord[i]] = true;
        // Counts the terminator too, so the reserve below is exact: "for" and "if" need 4 + 3 = 7
        // characters.
        characters += static_cast<size_t>(words[byWord[i]].length) + 1;
    }
    text.clear();
    text.reserve(characters);
    order.clear();
    std::vector<uint32_t> offsets(words.size(), 0);
    for (size_t i = 0; i < words.size(); i++) {
        if (!kept[i]) continue;
        offsets[i] = static_cast<uint32_t>(text.size());
        text.append(source + words[i].offset, words[i].length);
        text.push_back(L'\0');
    }
    for (uint32_t i : byWord)
        if (kept[i]) order.push_back(offsets[i]);
    order.shrink_to_fit();
    return kept;
}

bool WordCollection::Holds(const Westring& word) const {
    // The lower bound is the first word not less than the one sought, which may be a different,
    // greater word or the end, hence the second comparison.
    auto at = std::lower_bound(
        order.begin(), order.end(), word.Data(),
        [&](uint32_t offset, const wchar_t* w) { return Compare(text.data() + offset, w) < 0; });
    return at != order.end() && Compare(text.data() + *at, word.Data()) == 0;
}

bool CSyntaxStateChange::Match(const wchar_t* text, const CSyntaxElement* open, int& length) const {
    return context.Admits(open) && MatchText(trigger, text, caseSensitive, length);
}

// Pop needs no target. Push without a target leaves the stack as it is, while Set without one
// still removes the top element.
void CSyntaxStateChange::Apply(CContextStack& stack, TObjectStoreAbstract<CSyntaxElement>& elements) {
    // The name is resolved at first use, not while loading, so a state may be defined after the
    // line that refers to it. The first element with that name wins, and the pointer is kept for
    // later calls; it stays valid only while the elements do. A name that is not found is searched
    // for again each time.
    if (!target && targetName.Length() > 0) {
        for (int i = 0; i < elements.Count(); i++) {
            CSyntaxElement* element = elements.At(i);
            if (FoldedName(element->name) == FoldedName(targetName)) {
                target = element;
                break;
            }
        }
    }
    switch (action) {
        case Pop:
            stack.Pop();
            break;
        case Set:
            stack.Pop();
            if (target) stack.Push(target);
            break;
        default:
            if (target) stack.Push(target);
            break;
    }
}

// Ordering by the folded name makes "Comment" and "COMMENT" the same class.
int SyntaxColourClasses::CompareKeys(const Estring* a, const Estring* b) {
    return FoldedName(*a).compare(FoldedName(*b));
}

CSyntaxDefinition::CSyntaxDefinition() {
    Clear();
}

// Brings the definition back to its empty state with the viewer colour current at this moment.
// Without further lines, only ASCII letters and digits are word characters.
void CSyntaxDefinition::Clear() {
    defaultColour = ScreenColours[COLOUR_FILE_VIEWER];
    for (int c = 0; c < 256; c++)
        wordChars[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    wordLists.FreeAll();
    symbolLists.FreeAll();
    numbers.FreeAll();
    elements.FreeAll();
    stateChanges.FreeAll();
    defaultEscape = 0;
    colourClasses.FreeAll();
    // The index entries hold list numbers of wordLists and offsets into wordText, so the three are
    // emptied together. An empty index counts as sorted.
    wordIndex.clear();
    wordText.clear();
    wordIndexSorted = true;
}

namespace {

// FNV-1a over the lower-case form of the word.
uint64_t LowerHash(const wchar_t* word, int length) {
    // Words are hashed in lower case even for case-sensitive lists, so one lookup reaches the
    // candidates of both kinds. "If" and "if" share a hash, and FindWordList then compares the
    // characters by the rule of each list.
    uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < length; i++) {
        hash ^= static_cast<uint32_t>(LowerChar(word[i]));
        hash *= 1099511628211ull;
    }
    return hash;
}

}  // namespace

// Answers the first list, in definition order, that holds the word and admits the open element, or
// null. The word is given by its length and needs no terminator.
WordCollection* CSyntaxDefinition::FindWordList(const wchar_t* word, int length, const CSyntaxElement* open) {
    if (wordIndex.empty()) return nullptr;
    // Sorting waits until the first lookup after words were added, so loading many lists costs one
    // sort. It has to be stable: entries with equal hashes keep their definition order, which
    // decides which list wins.
    if (!wordIndexSorted) {
        std::stable_sort(wordIndex.begin(), wordIndex.end(),
                         [](const WordEntry& a, const WordEntry& b) { return a.hash < b.hash; });
        wordIndexSorted = true;
    }
    const uint64_t hash = LowerHash(word, length);
    auto at = std::lower_bound(wordIndex.begin(), wordIndex.end(), hash,
                               [](const WordEntry& entry, uint64_t h) { return entry.hash < h; });
    for (; at != wordIndex.end() && at->hash == hash; ++at) {
        // Equal hashes do not prove equal words. The length is checked first because the stored
        // words have no terminators and the comparison below reads exactly length characters from
        // both sides.
        if (at->length != static_cast<uint32_t>(length)) continue;
        WordCollection* list = wordLists.At(at->list);
        const wchar_t* held = wordText.data() + at->offset;
        const bool same = list->caseSensitive ? wmemcmp(held, word, static_cast<size_t>(length)) == 0
                                              : wcsncasecmp(held, word, static_cast<size_t>(length)) == 0;
        // A list that holds the word but does not admit the open element is passed over, not taken
        // as the answer, so the same word can have one colour in the default state and another
        // inside an element.
        if (same && list->context.Admits(open)) return list;
    }
    return nullptr;
}

// A field that names a colour class stands for that class's words; other fields are read as colour
// words themselves. The class has to be known already, since the colour is fixed here and not
// looked up again.
ColourAttr CSyntaxDefinition::ParseColour(const Estring& field) {
    Estring name = field.Trim();
    SyntaxColourClass* named = colourClasses.Find(&name);
    return SyntaxColourWords(named ? named->words : name, ScreenColours[COLOUR_FILE_VIEWER]);
}

void CSyntaxDefinition::AddWords(const Estring& states, ColourAttr colour, const Estring& value,
                                 const Estring& options) {
    auto* list = new WordCollection;
    // The case rule must be in place before Build is called below, because Build sorts and drops
    // duplicates by it.
    list->caseSensitive = !HasOption(options, 'i');
    list->colour = colour;
    list->context.Set(states);
    const Westring text = FromUtf8(value);
    // The words as spans of the decoded text: no string of its own for each word.
    std::vector<WordCollection::Span> words;
    const wchar_t* const base = text.Data();
    const wchar_t* p = base;
    while (*p) {
        while (*p == L' ' || *p == L'\t') p++;
        const wchar_t* begin = p;
        while (*p && *p != L' ' && *p != L'\t') p++;
        if (p > begin)
            words.push_back(
                WordCollection::Span{static_cast<uint32_t>(begin - base), static_cast<uint32_t>(p - begin)});
    }
    const std::vector<bool> kept = list->Build(base, words);
    // Room for a long list at once, still doubling for many short ones.
    if (wordIndex.size() + words.size() > wordIndex.capacity())
        wordIndex.reserve(std::max(2 * wordIndex.capacity(), wordIndex.size() + words.size()));
    // An upper bound: it includes the blanks between the words and any duplicates that are not
    // stored.
    const size_t characters = static_cast<size_t>(p - base);
    if (wordText.size() + characters > wordText.capacity())
        wordText.reserve(std::max(2 * wordText.capacity(), wordText.size() + characters));
    for (size_t i = 0; i < words.size(); i++) {
        if (!kept[i]) continue;
        const wchar_t* word = base + words[i].offset;
        const uint32_t length = words[i].length;
        // The count before the push at the end is the index this list will get there, so no other
        // list may be pushed in between. The offset likewise has to be taken before the word is
        // appended.
        wordIndex.push_back(WordEntry{LowerHash(word, static_cast<int>(length)), wordLists.Count(),
                                      static_cast<uint32_t>(wordText.size()), length});
        wordText.append(word, length);
        wordIndexSorted = false;
    }
    wordLists.Push(list);
}

void CSyntaxDefinition::AddSymbols(const Estring& states, ColourAttr colour, const Estring& value,
                                   const Estring&) {
    auto* list = new SyntaxSymbolList;
    list->colour = colour;
    list->context.Set(states);
    // The cast keeps bytes of 0x80 and above from becoming negative indexes where char is signed.
    // Each byte marks one entry, so a multi-byte character marks several.
    for (int i = 0; i < value.Length(); i++) list->symbols[static_cast<unsigned char>(value[i])] = true;
    symbolLists.Push(list);
}

// The whole value is the opening text, colons included. It has no end text of its own; the end of
// the line closes it.
void CSyntaxDefinition::AddLineComment(const Estring& states, ColourAttr colour, const Estring& value,
                                       const Estring& options) {
    auto* comment = new CSyntaxLineComment;
    comment->name = "linecomment";
    comment->context.Set(states);
    comment->colour = colour;
    comment->endsAtEndOfLine = true;
    comment->start = value;
    comment->startWide = Westring(value);
    comment->caseSensitive = !HasOption(options, 'i');
    elements.Push(comment);
}

void CSyntaxDefinition::AddBlockComment(const Estring& states, ColourAttr colour, const Estring& value,
                                        const Estring& options) {
    Estring rest = value;
    bool found = false;
    const Estring start = SplitAt(rest, ':', &found);
    if (!found) return;
    auto* block = new CSyntaxBlock;
    block->name = "blockcomment";
    block->context.Set(states);
    block->colour = colour;
    block->endsAtEndOfLine = HasOption(options, 'l');
    block->caseSensitive = !HasOption(options, 'i');
    block->start = FromUtf8(start);
    block->end = FromUtf8(rest);
    elements.Push(block);
}

void CSyntaxDefinition::AddString(const Estring& states, ColourAttr colour, const Estring& value,
                                  const Estring&) {
    Estring rest = value;
    bool found = false;
    const Westring open = FromUtf8(SplitAt(rest, ':', &found));
    if (!found) return;
    bool third = false;
    const Westring close = FromUtf8(SplitAt(rest, ':', &third));
    auto* literal = new CSyntaxLiteralString;
    literal->name = "string";
    literal->context.Set(states);
    literal->colour = colour;
    literal->openChar = open[0];
    literal->closeChar = close[0];
    // An escape given as the third field wins; otherwise the default of this moment is copied, so
    // a later escape line does not change this string.
    literal->escape = third && rest.Length() > 0 ? rest[0] : defaultEscape;
    elements.Push(literal);
}

void CSyntaxDefinition::AddNumber(const Estring& states, ColourAttr colour, const Estring&, const Estring&) {
    auto* number = new SyntaxNumber;
    number->context.Set(states);
    number->colour = colour;
    numbers.Push(number);
}

// Takes name, start and end, as in "tag:<:>"; with fewer than two colons the line adds nothing.
// The name is what state lists and state changes refer to. Option l also closes the state at the
// end of the line.
void CSyntaxDefinition::AddState(const Estring& states, ColourAttr colour, const Estring& value,
                                 const Estring& options) {
    Estring rest = value;
    bool first = false, second = false;
    const Estring name = SplitAt(rest, ':', &first);
    const Estring start = SplitAt(rest, ':', &second);
    if (!first || !second) return;
    auto* block = new CSyntaxBlock;
    block->name = name;
    block->context.Set(states);
    block->colour = colour;
    block->endsAtEndOfLine = HasOption(options, 'l');
    block->caseSensitive = !HasOption(options, 'i');
    block->start = FromUtf8(start);
    block->end = FromUtf8(rest);
    elements.Push(block);
}

// Unlike SplitAt, this lets a backslash take the next character literally, so a trigger can
// contain a colon: "\::push:tag" answers ":" and leaves "push:tag". A backslash at the very end
// stands for itself. Once no separator is left the text becomes empty, so further calls answer
// empty fields.
Estring NextField(Estring& text) {
    Estring field;
    int i = 0;
    const int n = text.Length();
    for (; i < n; i++) {
        const char c = text[i];
        if (c == '\\') {
            if (i + 1 < n) {
                field += text[++i];
            } else {
                field += c;
            }
            continue;
        }
        if (c == ':') break;
        field += c;
    }
    text = i < n ? text.Mid(i + 1, n - i - 1) : Estring();
    return field.Trim();
}

void CSyntaxDefinition::AddStateChange(const Estring& states, ColourAttr colour, const Estring& value,
                                       const Estring& options) {
    Estring rest = value;
    const Estring trigger = NextField(rest);
    const Estring action = NextField(rest);
    const Estring target = NextField(rest);
    auto* change = new CSyntaxStateChange;
    change->colour = colour;
    change->context.Set(states);
    change->trigger = Westring(trigger);
    // An action that is neither "pop" nor "push", including a missing one, is taken as Set.
    change->action = strcasecmp(action.Data(), "pop") == 0    ? CSyntaxStateChange::Pop
                     : strcasecmp(action.Data(), "push") == 0 ? CSyntaxStateChange::Push
                                                              : CSyntaxStateChange::Set;
    change->targetName = target;
    change->caseSensitive = !HasOption(options, 'i');
    stateChanges.Push(change);
}

// Opens a file and makes it the one being read. The file and its resolved path are pushed
// together, and ReadLine drops them together, so both stores keep the same count and order.
bool CIniStack::Push(const wchar_t* path) {
    auto* file = new StdFile;
    const int error = file->Open(path, SF_READ | SF_REGULAR);
    if (error != 0) {
        delete file;
        // A missing first file is an ordinary case and stays silent. Other errors, and a missing
        // include, are shown.
        if (!(Count() == 0 && error == ENOENT)) ShowMessageBox(Westring(PlainErrorText(error)), path, MB_OK);
        return false;
    }
    TObjectStore<StdFile>::Push(file);
    paths.Push(new Westring(ResolvedPath(path)));
    return true;
}

// When the top file gives no more lines, it is dropped and reading goes on in the file that
// included it, just after the include line. The answer is -1 once the stack is empty.
int CIniStack::ReadLine(char* buffer, int size) {
    while (Count() > 0) {
        StdFile* top = Last();
        if (top->ReadLine(buffer, size) == 0) return 0;
        // FreeCurrent works on the item that Last has made current, so each store is positioned
        // before its top item is freed.
        Last();
        FreeCurrent();
        paths.Last();
        paths.FreeCurrent();
    }
    return -1;
}

namespace {

// Takes a line of the form key(states)/options: colour: value. "words(tag,)/i: red: if else" gives
// the key "words", the states "tag,", the options "i", the colour field "red" and the value "if
// else". Lines without a colon and unknown keys are ignored.
void AddKeyLine(CSyntaxDefinition& def, const Estring& line) {
    Estring rest = line;
    bool found = false;
    Estring keyPart = SplitAt(rest, ':', &found);
    if (!found) return;
    bool hasValue = false;
    const Estring colourField = SplitAt(rest, ':', &hasValue);
    const Estring value = hasValue ? rest : Estring();
    Estring options;
    // The options are cut off before the parentheses are looked for, so the search for the closing
    // one sees the key and states only.
    const int slash = keyPart.Find('/');
    if (slash >= 0) {
        options = keyPart.Mid(slash + 1, keyPart.Length() - slash - 1).Trim();
        keyPart = keyPart.Left(slash).Trim();
    }
    Estring key = keyPart, states;
    const int open = keyPart.Find('(');
    if (open >= 0) {
        const int close = keyPart.FindLast(')');
        key = keyPart.Left(open).Trim();
        // Without a closing parenthesis the states run to the end of the key part.
        states = close > open ? keyPart.Mid(open + 1, close - open - 1).Trim()
                              : keyPart.Mid(open + 1, keyPart.Length() - open - 1).Trim();
    }
    const char* k = key.Data();
    // These two keys have no colour: their value stands directly after the first colon, where
    // other keys have the colour field, so they are handled before that field is parsed as a
    // colour. Word characters are added to the existing set; none is removed.
    if (strcasecmp(k, "wordchars") == 0) {
        for (int i = 0; i < colourField.Length(); i++)
            def.wordChars[static_cast<unsigned char>(colourField[i])] = true;
        return;
    }
    if (strcasecmp(k, "escape") == 0) {
        if (colourField.Length() > 0) def.defaultEscape = colourField[0];
        return;
    }
    typedef void (CSyntaxDefinition::*Adder)(const Estring&, ColourAttr, const Estring&, const Estring&);
    static const struct {
        const char* key;
        Adder add;
    } adders[] = {
        {"words", &CSyntaxDefinition::AddWords},
        {"symbols", &CSyntaxDefinition::AddSymbols},
        {"linecomment", &CSyntaxDefinition::AddLineComment},
        {"blockcomment", &CSyntaxDefinition::AddBlockComment},
        {"string", &CSyntaxDefinition::AddString},
        {"number", &CSyntaxDefinition::AddNumber},
        {"state", &CSyntaxDefinition::AddState},
        {"statechange", &CSyntaxDefinition::AddStateChange},
    };
    for (const auto& adder : adders) {
        if (strcasecmp(k, adder.key) != 0) continue;
        (def.*adder.add)(states, def.ParseColour(colourField), value, options);
        return;
    }
}

// The header's text between '[' and ']' (or to the end without ']').
Estring HeaderText(const Estring& line) {
    // The last bracket is the one that closes the header, so a wildcard may contain brackets:
    // "[C:*.[ch]]" gives "C:*.[ch]".
    const int close = line.FindLast(']');
    return close > 0 ? line.Mid(1, close - 1) : line.Mid(1, line.Length() - 1);
}

}  // namespace

namespace {

// What identifies the contents of a file read: a file replaced, rewritten or touched differs.
struct FileSignature {
    Westring path;
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec modified;
};

// Device and inode tell a replaced file even when its size and time are the same; size and
// modification time tell one rewritten in place.
bool SameFile(const struct stat& st, const FileSignature& signature) {
    return st.st_dev == signature.device && st.st_ino == signature.inode && st.st_size == signature.size &&
           st.st_mtim.tv_sec == signature.modified.tv_sec && st.st_mtim.tv_nsec == signature.modified.tv_nsec;
}

// The lines of a syntax file as the grammar sees them: trimmed, continuations joined, includes read
// in their place (the include lines themselves gone), empty lines dropped. They do not depend on
// the name of the file being coloured, so one reading serves every file viewed or edited while the
// syntax file and its includes stay as they were.
struct SyntaxLines {
    Westring mainPath;
    std::vector<FileSignature> files;
    std::vector<Estring> lines;
};

// Reads the main file and its includes; false when the main file cannot be opened. complete is
// cleared when an include could not be read (its message was shown).
bool ReadSyntaxLines(const Westring& main, SyntaxLines& out, bool& complete) {
    complete = true;
    CIniStack stack;
    auto push = [&](const Westring& path) {
        if (!stack.Push(path.Data())) return false;
        struct stat st;
        // The open descriptor is asked, not the path, so the signature belongs to the file being
        // read even if the name is pointed elsewhere meanwhile. It is taken before the first line
        // is read, so a later change makes it differ. Without a signature the result cannot be
        // checked later and must not be kept.
        if (fstat(stack.Last()->Descriptor(), &st) == 0)
            out.files.push_back(FileSignature{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim});
        else
            complete = false;
        return true;
    };
    if (!push(main)) return false;
    // Includes are resolved against the main file's directory at every depth, not against the
    // directory of the file that includes them.
    const Westring mainDir = main.DirectoryPart().WithTrailingSlash();
    char buffer[kLineSize];
    std::string joined;
    auto trimRight = [](std::string& text) {
        while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
    };
    while (stack.ReadLine(buffer, sizeof buffer) == 0) {
        const Estring first = Estring(buffer).Trim();
        joined.assign(first.Data(), static_cast<size_t>(first.Length()));
        // A final "\" joins the next line as read; the last line of all keeps it (there is nothing
        // to join). The joined text grows at its end only, so a long chain costs its length once.
        while (!joined.empty() && joined.back() == '\\') {
            if (stack.ReadLine(buffer, sizeof buffer) != 0) break;
            // Only the backslash goes; leading blanks of the next line stay. "if\" followed by "
            // else" becomes "if  else", while "if\" followed by "else" becomes "ifelse".
            joined.pop_back();
            joined += buffer;
            trimRight(joined);
        }
        if (joined.empty()) continue;
        Estring line(joined.c_str());
        // The length test asks for at least one character after the nine of "!include ".
        if (line.Length() > 9 && strncasecmp(line.Data(), "!include ", 9) == 0) {
            Westring name = FromUtf8(line.Mid(9, line.Length() - 9).Trim());
            if (CanonicalisePath(name, mainDir.Data()) != 0) continue;
            bool cycle = false;
            const Westring resolved = ResolvedPath(name.Data());
            // Only files still open are compared, so a file may be included twice one after the
            // other and is then read twice, but not from within itself.
            for (int i = 0; i < stack.paths.Count(); i++)
                if (CompareFileNames(stack.paths.At(i)->Data(), resolved.Data()) == 0) cycle = true;
            // The main file counts too, so at most 16 files are open at once. Lines skipped here
            // leave complete as it is.
            if (cycle || stack.Count() >= kMaxIncludeDepth) continue;
            if (!push(name)) complete = false;
            continue;
        }
        out.lines.push_back(line);
    }
    return true;
}

// The lines of the last syntax file read, kept while it and its includes are unchanged.
SyntaxLines lastSyntaxLines;
// Set only after a complete reading; until then the lines above must not be reused.
bool lastSyntaxLinesValid = false;

// Includes are checked along with the main file, so a change in one of them also causes a new
// reading. A file that can no longer be found counts as changed.
bool StillUnchanged(const SyntaxLines& lines) {
    for (const FileSignature& file : lines.files) {
        struct stat st;
        if (stat(file.path.ToUtf8().Data(), &st) != 0 || !SameFile(st, file)) return false;
    }
    return true;
}

}  // namespace

// Adds to def without clearing it, so a caller that reuses one calls Clear first. The answer is
// true when at least one section fits fileName, even an empty one; it is false when none does or
// the main file cannot be opened.
bool LoadSyntaxDefinition(CSyntaxDefinition& def, const Westring& syntaxFile, const Westring& fileName) {
    Westring main = syntaxFile;
    CanonicalisePath(main, nullptr);
    if (!lastSyntaxLinesValid || CompareFileNames(lastSyntaxLines.mainPath.Data(), main.Data()) != 0 ||
        !StillUnchanged(lastSyntaxLines)) {
        // Marked invalid before reading, so the early return below cannot leave half-read lines in
        // use.
        lastSyntaxLinesValid = false;
        lastSyntaxLines = SyntaxLines();
        lastSyntaxLines.mainPath = main;
        bool complete = true;
        if (!ReadSyntaxLines(main, lastSyntaxLines, complete)) return false;
        // A file that could not be read is tried (and reported) again at the next load.
        lastSyntaxLinesValid = complete;
    }

    enum { Outside, Applies, ColourClasses } section = Outside;
    bool applied = false;
    for (const Estring& line : lastSyntaxLines.lines) {
        if (line[0] == '[') {
            // A header ends the section before it whether or not the new one applies. Lines ahead
            // of the first header belong to no section and are ignored.
            section = Outside;
            Estring header = HeaderText(line).Trim();
            if (strcasecmp(header.Data(), "Colour Classes") == 0) {
                section = ColourClasses;
                continue;
            }
            bool found = false;
            // The text before the colon is only a label; what stays in header is the wildcard, so
            // "C:*.c" tests the file name against "*.c". Several sections may fit, and their rules
            // add up in file order.
            SplitAt(header, ':', &found);
            if (found && WildcardMatch(Westring(header).Data(), fileName.Data())) {
                section = Applies;
                applied = true;
            }
            continue;
        }
        if (section == ColourClasses) {
            Estring rest = line;
            bool found = false;
            const Estring name = SplitAt(rest, ':', &found);
            if (!found || name.Length() == 0) continue;
            auto* colourClass = new SyntaxColourClass{name, rest};
            // The store takes over the class only when Insert answers 0; a refused one still
            // belongs to this function and is freed here.
            if (def.colourClasses.Insert(colourClass) != 0) delete colourClass;
        } else if (section == Applies) {
            AddKeyLine(def, line);
        }
    }
    return applied;
}
