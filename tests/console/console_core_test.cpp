#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "console/cell_string.h"
#include "console/console.h"
#include "console/console_lock.h"
#include "foundation/westring.h"
#include "recording_painter.h"

namespace {

using Rect = RecordingPainter::Rect;

class ConsoleCoreTest : public ::testing::Test {
protected:
    void SetUp() override { console->SetPainter(&painter); }
    void TearDown() override { console->SetPainter(nullptr); }

    std::u32string RowText(int y, int x = 0, int width = -1) {
        if (width < 0) width = console->Columns() - x;
        std::u32string out;
        for (int c = x; c < x + width; c++) out.push_back(console->CellAt(c, y)->character);
        return out;
    }

    ScopedHeadlessConsole console;
    RecordingPainter painter;
};

TEST_F(ConsoleCoreTest, StartsAsBlankLightGreyCells) {
    int columns, rows;
    console->GetSize(&columns, &rows);
    EXPECT_EQ(columns, 80);
    EXPECT_EQ(rows, 25);
    EXPECT_EQ(*console->CellAt(79, 24), MakeCell(' ', 7));
    EXPECT_EQ(console->CellAt(80, 0), nullptr);
    EXPECT_EQ(console->CellAt(0, -1), nullptr);
    EXPECT_EQ(Console, console.get());
}

TEST_F(ConsoleCoreTest, WritingAtTheLastColumnWritesOneCell) {
    console->WriteText(79, 3, L"AB", 0x1F);
    EXPECT_EQ(*console->CellAt(79, 3), MakeCell('A', 0x1F));
    ASSERT_EQ(painter.paints.size(), 1u);
    EXPECT_EQ(painter.paints[0], (Rect{79, 3, 1, 1}));
}

TEST_F(ConsoleCoreTest, IdenticalTextPaintsNothingAndChangesPaintOnlyTheirSpan) {
    console->WriteText(10, 2, L"hello world", 0x1F);
    painter.Clear();
    console->WriteText(10, 2, L"hello world", 0x1F);
    EXPECT_TRUE(painter.paints.empty());
    console->WriteText(10, 2, L"hello there", 0x1F);
    ASSERT_EQ(painter.paints.size(), 1u);
    EXPECT_EQ(painter.paints[0], (Rect{16, 2, 5, 1}));
    painter.Clear();
    console->SetAttributes(10, 2, 5, 0x1F);
    EXPECT_TRUE(painter.paints.empty());
    console->SetAttributes(12, 2, 200, 0x70);
    ASSERT_EQ(painter.paints.size(), 1u);
    EXPECT_EQ(painter.paints[0], (Rect{12, 2, 68, 1}));
    EXPECT_EQ(console->CellAt(79, 2)->colour, 0x70);
}

TEST_F(ConsoleCoreTest, GlyphSubstitution) {
    console->WriteText(0, 0, L"\x09\x7F\x01\x1F\x9F\xA0", 0x07);
    EXPECT_EQ(RowText(0, 0, 6), U"\u25CB\u2302\u263A\u25BC\u2302\u00A0");
    Cell cells[3] = {MakeCell(13, 0x07), MakeCell(0x80, 0x07), MakeCell(0, 0)};
    console->WriteCells(0, 1, cells);
    EXPECT_EQ(RowText(1, 0, 2), U"\u266A\u2302");
    console->RepeatCell(0, 2, 3, MakeCell(127, 0x07));  // only 1-31 are substituted here
    console->RepeatCell(3, 2, 2, MakeCell(4, 0x07));
    EXPECT_EQ(RowText(2, 0, 5), U"\x7F\x7F\x7F\u2666\u2666");
    console->WriteText8(0, 3, "\x82t\xE9", 0x07);  // code page 850
    EXPECT_EQ(RowText(3, 0, 3), U"\u00E9t\u00DA");
}

TEST_F(ConsoleCoreTest, CountedCellWritesStopAtTheirCountAZeroOrTheRowEnd) {
    // No terminator after the third cell: the count alone must end the write.
    const Cell cells[3] = {MakeCell('a', 0x1F), MakeCell(1, 0x1F), MakeCell('c', 0x1F)};
    console->WriteCells(5, 0, cells, 2);
    EXPECT_EQ(RowText(0, 5, 3), U"a\u263A ");
    ASSERT_EQ(painter.paints.size(), 1u);
    EXPECT_EQ(painter.paints[0], (Rect{5, 0, 2, 1}));
    const Cell withZero[3] = {MakeCell('x', 0x1F), MakeCell(0, 0x1F), MakeCell('z', 0x1F)};
    console->WriteCells(0, 1, withZero, 3);
    EXPECT_EQ(RowText(1, 0, 3), U"x  ");
    console->WriteCells(78, 2, cells, 3);
    console->WriteCells(-1, 3, cells, 3);
    EXPECT_EQ(RowText(2, 78), U"a\u263A");
    EXPECT_EQ(RowText(3, 0, 3), U"\u263Ac ");
}

TEST_F(ConsoleCoreTest, NestedBatchesPaintOnceAtTheOutermostEnd) {
    console->EndUpdate();  // without a batch: nothing
    console->BeginUpdate();
    console->BeginUpdate();
    console->WriteText(0, 0, L"x", 0x1F);
    console->WriteText(10, 5, L"y", 0x1F);
    console->EndUpdate();
    EXPECT_TRUE(painter.paints.empty());
    console->EndUpdate();
    ASSERT_EQ(painter.paints.size(), 1u);
    EXPECT_EQ(painter.paints[0], (Rect{0, 0, 11, 6}));
    console->EndUpdate();
    console->BeginUpdate();
    console->EndUpdate();  // a batch with no change paints nothing
    EXPECT_EQ(painter.paints.size(), 1u);
}

TEST_F(ConsoleCoreTest, EveryOperationClipsToTheScreen) {
    // Writers that start left of or below the screen.
    console->WriteText(-2, 0, L"abcd", 0x1F);
    EXPECT_EQ(RowText(0, 0, 3), U"cd ");
    console->WriteText(0, 25, L"x", 0x1F);
    console->WriteText(0, -1, L"x", 0x1F);
    console->RepeatCell(-5, 1, 7, MakeCell('r', 0x20));
    EXPECT_EQ(RowText(1, 0, 3), U"rr ");
    console->SetAttributes(-3, 1, 4, 0x30);
    EXPECT_EQ(console->CellAt(0, 1)->colour, 0x30);
    EXPECT_EQ(console->CellAt(1, 1)->colour, 0x20);

    // Rectangles over every edge.
    console->FillRect(78, 23, 10, 10, 0x4F);
    EXPECT_EQ(*console->CellAt(79, 24), MakeCell(' ', 0x4F));
    console->FillRect(-3, -3, 4, 4, 0x5F);
    EXPECT_EQ(console->CellAt(0, 0)->colour, 0x5F);
    EXPECT_EQ(console->CellAt(1, 1)->colour, 0x20);
    painter.Clear();
    console->FillRect(80, 0, 5, 5, 0x11);
    console->FillRect(0, 0, 0, 5, 0x11);
    console->FillRect(0, 0, 5, -1, 0x11);
    EXPECT_TRUE(painter.paints.empty());

    Cell* read = console->ReadRect(-1, -1, 3, 2);
    EXPECT_EQ(read[0], MakeCell(' ', 7));  // outside: blank
    EXPECT_EQ(read[4], *console->CellAt(0, 0));
    EXPECT_EQ(read[5], *console->CellAt(1, 0));
    delete[] read;

    Cell source[6];
    for (int i = 0; i < 6; i++) source[i] = MakeCell('0' + i, 0x1E);
    console->PutRect(78, 24, 3, 2, source);
    EXPECT_EQ(*console->CellAt(78, 24), source[0]);
    EXPECT_EQ(*console->CellAt(79, 24), source[1]);
    console->PutRect(-1, 5, 3, 2, source);
    EXPECT_EQ(*console->CellAt(0, 5), source[1]);
    EXPECT_EQ(*console->CellAt(1, 6), source[5]);

    CellString into;
    console->ReadRectInto(&into, 79, 24, 2, 2);
    ASSERT_EQ(into.Length(), 4);
    EXPECT_EQ(into[0], source[1]);
    EXPECT_EQ(into[1], MakeCell(' ', 7));

    // Scrolls with rectangles past the edges and n beyond the height.
    console->ScrollUp(70, 20, 20, 20, 99, 0x22);
    EXPECT_EQ(*console->CellAt(79, 24), MakeCell(' ', 0x22));
    console->ScrollDown(-5, -5, 10, 10, 0, 0x22);  // n < 1: nothing
    EXPECT_EQ(*console->CellAt(0, 0), MakeCell(' ', 0x5F));
}

TEST_F(ConsoleCoreTest, SizesAreClampedToSaneBounds) {
    struct Case {
        int columns, rows, expectedColumns, expectedRows;
    } cases[] = {{0, 0, 1, 1}, {-5, 30, 1, 30}, {100000, 7, 1000, 7}, {100, 30, 100, 30}};
    for (const Case& c : cases) {
        console->SetSizeAndFont(c.columns, c.rows, std::string(), 0);
        EXPECT_EQ(console->Columns(), c.expectedColumns);
        EXPECT_EQ(console->Rows(), c.expectedRows);
        EXPECT_EQ(*console->CellAt(c.expectedColumns - 1, c.expectedRows - 1), MakeCell(' ', 7));
    }
    EXPECT_EQ(console->FontFamily(), "DejaVu Sans Mono");  // empty family and size 0 keep the font
    EXPECT_EQ(console->FontSize(), 12);
}

TEST_F(ConsoleCoreTest, ResizeConsoleBlanksAndUpdatesTheGeometry) {
    static int updates;
    updates = 0;
    SetScreenGeometryUpdater([] { updates++; });
    console->WriteText(0, 0, L"gone", 0x1F);
    ResizeConsole(30, 100);
    SetScreenGeometryUpdater(nullptr);
    EXPECT_EQ(console->Columns(), 100);
    EXPECT_EQ(console->Rows(), 30);
    EXPECT_EQ(*console->CellAt(0, 0), MakeCell(' ', 7));
    EXPECT_EQ(updates, 1);
}

TEST_F(ConsoleCoreTest, ScrollMovesCellsAndCopiesPixels) {
    for (int r = 0; r < 5; r++) console->WriteText(0, r, std::wstring(1, L'a' + r).c_str(), 0x07);
    painter.Clear();
    console->ScrollUp(0, 0, 10, 5, 2, 0x1F);
    EXPECT_EQ(RowText(0, 0, 1), U"c");
    EXPECT_EQ(RowText(2, 0, 1), U"e");
    EXPECT_EQ(*console->CellAt(0, 3), MakeCell(' ', 0x1F));
    EXPECT_EQ(*console->CellAt(9, 4), MakeCell(' ', 0x1F));
    EXPECT_EQ(*console->CellAt(10, 4), MakeCell(' ', 0x07));
    ASSERT_EQ(painter.copies.size(), 1u);
    EXPECT_EQ(painter.copies[0], (Rect{0, 2, 10, 3}));
    EXPECT_EQ(painter.copyTargets[0], std::make_pair(0, 0));
    ASSERT_EQ(painter.paints.size(), 1u);
    EXPECT_EQ(painter.paints[0], (Rect{0, 3, 10, 2}));

    painter.Clear();
    console->ScrollDown(0, 0, 10, 5, 1, 0x2F);
    EXPECT_EQ(*console->CellAt(0, 0), MakeCell(' ', 0x2F));
    EXPECT_EQ(RowText(1, 0, 1), U"c");
    EXPECT_EQ(painter.copies[0], (Rect{0, 0, 10, 4}));
    EXPECT_EQ(painter.copyTargets[0], std::make_pair(0, 1));
    EXPECT_EQ(painter.paints[0], (Rect{0, 0, 10, 1}));
}

TEST_F(ConsoleCoreTest, ScrollInsideABatchOverUnpaintedCellsRepaintsAtTheEnd) {
    // A shown cursor in the area is not erased either: no pixel moves, the end paints it anew.
    console->SetCursorPos(2, 4);
    console->SetCursorSize(15);
    painter.Clear();
    console->BeginUpdate();
    console->WriteText(0, 4, L"new", 0x07);
    console->ScrollUp(0, 0, 80, 5, 1, 0x07);
    EXPECT_TRUE(painter.copies.empty());  // the pixels there are stale
    EXPECT_TRUE(painter.paints.empty());
    console->EndUpdate();
    ASSERT_EQ(painter.paints.size(), 1u);
    EXPECT_EQ(painter.paints[0], (Rect{0, 0, 80, 5}));
    EXPECT_EQ(RowText(3, 0, 3), U"new");
}

TEST_F(ConsoleCoreTest, PacedBatchesPaintOncePerFrameAndHoldTheRestUntilAskedOrStale) {
    auto pacedWrite = [&](int x, int y, const wchar_t* text) {
        console->BeginUpdate();
        console->WriteText(x, y, text, 0x07);
        console->EndUpdatePaced();
    };
    pacedWrite(0, 0, L"first");  // the first after a quiet time paints at once
    ASSERT_EQ(painter.paints.size(), 1u);
    EXPECT_FALSE(console->PaintIsHeld());
    painter.Clear();
    pacedWrite(5, 3, L"x");  // within the frame: held, and the painting side is asked once
    pacedWrite(0, 4, L"y");
    EXPECT_TRUE(painter.paints.empty());
    EXPECT_TRUE(console->PaintIsHeld());
    EXPECT_EQ(painter.paintSoonCalls, 1);

    // Pixels never move over held cells: those are painted first.
    console->ScrollUp(0, 0, 80, 6, 1, 0x07);
    ASSERT_GE(painter.paints.size(), 1u);
    EXPECT_EQ(painter.paints[0], (Rect{0, 3, 6, 2}));
    EXPECT_EQ(painter.copies.size(), 1u);
    EXPECT_FALSE(console->PaintIsHeld());

    // Held changes survive into the next batch, ordinary or paced, whose end paints them too.
    std::this_thread::sleep_for(std::chrono::milliseconds(ConsoleCore::kPaintIntervalMs + 5));
    pacedWrite(0, 10, L"a");
    painter.Clear();
    pacedWrite(0, 12, L"b");
    EXPECT_TRUE(console->PaintIsHeld());
    console->BeginUpdate();
    console->WriteText(0, 14, L"c", 0x07);
    console->EndUpdate();
    ASSERT_EQ(painter.paints.size(), 1u);
    EXPECT_EQ(painter.paints[0], (Rect{0, 12, 1, 3}));
    EXPECT_FALSE(console->PaintIsHeld());

    // PaintHeld paints what is held, nothing inside a batch (its end will) and nothing twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(ConsoleCore::kPaintIntervalMs + 5));
    pacedWrite(0, 16, L"d");
    painter.Clear();
    pacedWrite(0, 18, L"e");
    console->BeginUpdate();
    console->PaintHeld();
    EXPECT_TRUE(painter.paints.empty());
    console->EndUpdate();
    EXPECT_EQ(painter.paints.size(), 1u);
    pacedWrite(0, 20, L"f");
    painter.Clear();
    console->PaintHeld();
    ASSERT_EQ(painter.paints.size(), 1u);
    EXPECT_EQ(painter.paints[0], (Rect{0, 20, 1, 1}));
    console->PaintHeld();
    EXPECT_EQ(painter.paints.size(), 1u);
}

TEST_F(ConsoleCoreTest, StreamingOutputLeavesThePaintingToThePaintingSideUntilItIsStale) {
    // Batches closer together than a frame, for more than the stale bound: the first paints at
    // once, the rest are held for the painting side; only when it has not come for the stale bound
    // does a batch paint by itself (once a frame would be about ten paints here). A gap of a frame
    // that a busy machine puts between two batches makes the next one paint too: those are counted.
    auto pacedWrite = [&](int i) {
        const wchar_t text[] = {static_cast<wchar_t>(L'a' + i / 80 % 26), 0};  // a change every time
        console->BeginUpdate();
        console->WriteText(i % 80, 2, text, 0x07);
        console->EndUpdatePaced();
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(ConsoleCore::kPaintIntervalMs + 5));
    const auto start = std::chrono::steady_clock::now();
    const auto span = std::chrono::milliseconds(ConsoleCore::kStalePaintMs + ConsoleCore::kStalePaintMs / 2);
    size_t quietGaps = 0;
    auto last = start;
    for (int i = 0; std::chrono::steady_clock::now() - start < span; ++i) {
        pacedWrite(i);
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::milliseconds(ConsoleCore::kPaintIntervalMs - 2)) ++quietGaps;
        last = now;
    }
    EXPECT_GE(painter.paints.size(), 2u);                // the first, and a stale one at least
    EXPECT_LE(painter.paints.size(), 3u + quietGaps);  // the first, at most two stale ones
    EXPECT_GE(painter.paintSoonCalls, 1);
    EXPECT_TRUE(console->PaintIsHeld());
    // The painting side's turn paints what is held.
    painter.Clear();
    console->PaintHeld();
    EXPECT_EQ(painter.paints.size(), 1u);
    EXPECT_FALSE(console->PaintIsHeld());
}

TEST(ConsoleLock, TryLockGivesWayToAThreadWaitingForTheLock) {
    ASSERT_TRUE(TryLockConsole());  // free, nobody waiting
    EXPECT_TRUE(TryLockConsole());  // held here: taken again, as the lock is recursive
    UnlockConsole();
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        LockConsole();
        taken = true;
        UnlockConsole();
    });
    // While the waiter waits for this thread's hold, nobody else may take the lock by trying...
    std::atomic<bool> triedAndTook{false}, tried{false};
    while (ConsoleLockWaiters() == 0) std::this_thread::yield();
    std::thread trier([&] {
        while (!taken) {
            if (TryLockConsole()) {
                if (!taken) triedAndTook = true;
                UnlockConsole();
            }
            tried = true;
        }
    });
    while (!tried) std::this_thread::yield();
    UnlockConsole();
    waiter.join();
    trier.join();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(triedAndTook);  // ...before the waiter had its turn
    ASSERT_TRUE(TryLockConsole());  // and once it had it, trying takes it again
    UnlockConsole();
}

TEST_F(ConsoleCoreTest, TheTerminalsLastOutputIsPaintedWhenItStops) {
    console->StartTerminal(-1);
    console->WriteTTY("one\r\n");
    console->WriteTTY("two");  // sooner than a frame after the first: held
    painter.Clear();
    console->StopTerminal();
    ASSERT_FALSE(painter.paints.empty());
    const Rect& last = painter.paints.back();
    EXPECT_TRUE(last.y <= 1 && last.y + last.height > 1 && last.x == 0 && last.width >= 3) << last;
    EXPECT_FALSE(console->PaintIsHeld());
}

TEST_F(ConsoleCoreTest, CursorMovesRepaintOldAndNewCellAndClampWhenPainted) {
    console->SetCursorSize(15);
    painter.Clear();
    console->SetCursorPos(5, 5);
    ASSERT_EQ(painter.paints.size(), 2u);
    EXPECT_EQ(painter.paints[0], (Rect{0, 0, 1, 1}));
    EXPECT_EQ(painter.paints[1], (Rect{5, 5, 1, 1}));
    painter.Clear();
    console->BlinkStep();  // phase 0 paints
    console->BlinkStep();
    EXPECT_EQ(console->BlinkPhase(), 2);
    console->SetCursorPos(5, 5);  // same position: nothing, blink not restarted
    EXPECT_EQ(console->BlinkPhase(), 2);
    EXPECT_EQ(painter.paints.size(), 1u);

    console->SetCursorPos(80, 30);  // beyond the screen: stored, painted at the last cell
    int x, y;
    console->GetCursorPos(&x, &y);
    EXPECT_EQ(x, 80);
    EXPECT_EQ(y, 30);
    EXPECT_EQ(painter.paints.back(), (Rect{79, 24, 1, 1}));
    EXPECT_EQ(console->BlinkPhase(), 0);

    for (int i = 0; i < 5; i++) console->BlinkStep();
    EXPECT_FALSE(console->CursorShownInPaint());  // phases 5-9 are off
    console->SetCursorSize(80);
    EXPECT_TRUE(console->CursorShownInPaint());
    console->SetCursorSize(0);
    EXPECT_FALSE(console->CursorShownInPaint());
}

TEST_F(ConsoleCoreTest, DefaultPalette) {
    struct Case {
        int colour;
        uint16_t red, green, blue;
    } cases[] = {{0, 0, 0, 0},
                 {1, 0, 0, 0x7FFF},
                 {6, 0x7FFF, 0x7FFF, 0},
                 {7, 0xC000, 0xC000, 0xC000},
                 {8, 0x8000, 0x8000, 0x8000},
                 {9, 0, 0, 0xFFFF},
                 {12, 0xFFFF, 0, 0},
                 {15, 0xFFFF, 0xFFFF, 0xFFFF}};
    for (const Case& c : cases) {
        EXPECT_EQ(console->Palette(c.colour).red, c.red) << c.colour;
        EXPECT_EQ(console->Palette(c.colour).green, c.green) << c.colour;
        EXPECT_EQ(console->Palette(c.colour).blue, c.blue) << c.colour;
    }
}

TEST_F(ConsoleCoreTest, HeadlessWindowServicesDoNothing) {
    console->SetTitle(L"title");
    console->SetIconFromFile("/nonexistent.png");
    console->SetClipboardText(L"x");
    console->Beep();
    Westring text(L"old");
    EXPECT_TRUE(console->GetClipboardText(text));
    EXPECT_EQ(text.Length(), 0);
    EXPECT_TRUE(console->IsHeadless());
}

}  // namespace
