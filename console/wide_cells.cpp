#include "console/wide_cells.h"

#include <locale.h>
#include <wchar.h>

#include <deque>
#include <map>
#include <mutex>

namespace {

constexpr uint32_t kCombinedBase = 0xFF000000u;
// Bounds of what output can make the table keep: every distinct sequence stays for the whole run
// (cells that name it may sit in the scroll-back), so hostile output must not grow it without end.
constexpr size_t kMaxSequences = 0x10000;
constexpr size_t kMaxSequenceLength = 8;

struct CombinedTable {
    std::mutex lock;
    std::deque<std::u32string> sequences;  // by index; a deque never moves what it holds
    std::map<std::u32string, uint32_t> indexes;
};

CombinedTable& Table() {
    static CombinedTable* table = new CombinedTable;  // never freed: cells may name it until exit
    return *table;
}

}  // namespace

int CharacterCells(uint32_t character) {
    if (character < 0x300) return 1;
    if (character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF)) return 1;
    // The widths of a UTF-8 locale whatever the user's: under LANG=C the C library knows none.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return 1;
    const locale_t previous = uselocale(utf8);
    const int width = wcwidth(static_cast<wchar_t>(character));
    uselocale(previous);
    return width == 0 || width == 2 ? width : 1;
}

uint32_t CombineCharacter(uint32_t cell, uint32_t mark) {
    std::u32string sequence = IsCombinedCell(cell) ? CombinedSequence(cell) : std::u32string(1, cell);
    if (sequence.empty() || sequence.size() >= kMaxSequenceLength) return cell;
    sequence.push_back(mark);
    CombinedTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    auto found = table.indexes.find(sequence);
    if (found != table.indexes.end()) return kCombinedBase + found->second;
    if (table.sequences.size() >= kMaxSequences) return cell;
    const uint32_t index = static_cast<uint32_t>(table.sequences.size());
    table.sequences.push_back(sequence);
    table.indexes.emplace(std::move(sequence), index);
    return kCombinedBase + index;
}

std::u32string CombinedSequence(uint32_t value) {
    if (!IsCombinedCell(value)) return std::u32string();
    CombinedTable& table = Table();
    std::lock_guard<std::mutex> hold(table.lock);
    const size_t index = value - kCombinedBase;
    return index < table.sequences.size() ? table.sequences[index] : std::u32string();
}

uint32_t BaseCharacter(uint32_t value) {
    if (!IsCombinedCell(value)) return value;
    std::u32string sequence = CombinedSequence(value);
    return sequence.empty() ? 0xFFFD : sequence[0];
}
