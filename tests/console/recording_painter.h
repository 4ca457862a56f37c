/*
 * Stands in for the real painter and keeps every request in call order, so that a test can compare
 * what the console asked for. Nothing is drawn.
 */
#pragma once

#include <string>
#include <vector>

#include "console/console_core.h"

// Records what the console asks to be painted.
struct RecordingPainter : ConsolePainter {
    struct Rect {
        int x, y, width, height;
        bool operator==(const Rect& o) const {
            return x == o.x && y == o.y && width == o.width && height == o.height;
        }
    };
    std::vector<Rect> paints;
    std::vector<Rect> copies;  // source rectangle; destination in copyTargets
    // Entry i belongs to copies[i]; CopyCells adds to both lists and Clear empties both, so their
    // lengths stay equal.
    std::vector<std::pair<int, int>> copyTargets;
    std::vector<std::string> clipboard;
    int paintSoonCalls = 0;

    void PaintCells(int x, int y, int width, int height) override { paints.push_back({x, y, width, height}); }
    void CopyCells(int srcX, int srcY, int width, int height, int dstX, int dstY) override {
        copies.push_back({srcX, srcY, width, height});
        copyTargets.push_back({dstX, dstY});
    }
    void PutOnClipboard(const std::string& utf8) override { clipboard.push_back(utf8); }
    void PaintSoon() override { ++paintSoonCalls; }
    // Forgets earlier requests, so that a test can look at one step alone.
    void Clear() {
        paints.clear();
        copies.clear();
        copyTargets.clear();
        clipboard.clear();
        paintSoonCalls = 0;
    }
};

// Lets a failed comparison print the rectangle readably, such as "(1,2 3x4)".
inline std::ostream& operator<<(std::ostream& out, const RecordingPainter::Rect& r) {
    return out << "(" << r.x << "," << r.y << " " << r.width << "x" << r.height << ")";
}
