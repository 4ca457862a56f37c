#pragma once

#include <gtk/gtk.h>
#include <gtkmm.h>

#include <string>
#include <vector>

#include "console/colour_runs.h"
#include "console/console_core.h"

class CConsole;

// The window's only child: draws the cells into an off-screen pixmap, one Pango layout per row with
// colour runs, and copies exposed parts of the pixmap to the screen. Every call is made under the
// console lock, which is GDK's lock.
class CConsoleDrawingArea : public Gtk::DrawingArea, public ConsolePainter {
public:
    explicit CConsoleDrawingArea(CConsole* console);
    ~CConsoleDrawingArea() override;

    void PaintCells(int x, int y, int width, int height) override;
    void CopyCells(int srcX, int srcY, int width, int height, int dstX, int dstY) override;
    void Flush() override;
    void PaintSoon() override;
    void PutOnClipboard(const std::string& utf8) override;

    void PaintCursor();
    // Pixel coordinates inside the pixmap.
    void CopyArea(int srcX, int srcY, int width, int height, int dstX, int dstY);
    // Drops the pixmap and the cached text layout (after a change of size or font).
    void ReleasePixmap();
    void AddColourRun(Pango::AttrList& attributes, ColourAttr colour, int startByte, int endByte);

    // Set when a paint finished; the screen dump timer clears it.
    bool TakePaintedFlag();

protected:
    bool on_expose_event(GdkEventExpose* event) override;

private:
    bool EnsurePixmap();
    void EnsureLayout();
    // Keeps every glyph cluster on the cell grid whatever its font's advance.
    void PinGlyphsToCells(PangoLayoutLine* line, const std::vector<int>& cellStartByte, int prefixBytes);
    // A row whose every character is one ordinary glyph of the console's font needs no text layout:
    // its colour runs are drawn as glyph strings on the grid, the same picture at a fraction of the
    // cost. False (nothing drawn) when a character needs the layout (fallback fonts, marks, wide).
    bool DrawRowAsGlyphs(cairo_t* cr, const RowRuns& runs, int x, int y);
    bool PrimaryGlyph(char32_t character, PangoGlyph* glyph);
    void DrawCursorIfOnRow(cairo_t* cr, int x, int width, int row);

    static constexpr uint32_t kGlyphCacheSize = 0x3000;
    static constexpr PangoGlyph kGlyphUnknown = 0xFFFFFFFE;
    static constexpr PangoGlyph kGlyphMissing = 0xFFFFFFFD;

    CConsole* console;
    Glib::RefPtr<Gdk::Pixmap> pixmap;
    Glib::RefPtr<Gdk::GC> gc;
    Glib::RefPtr<Pango::Context> context;
    Glib::RefPtr<Pango::Layout> layout;
    Glib::RefPtr<Pango::Font> primaryFont;
    std::vector<PangoGlyph> glyphCache;  // by character below kGlyphCacheSize
    std::vector<PangoGlyph> glyphs;      // one row's glyphs
    bool painted;
    guint heldPaintTimer = 0;  // a PaintSoon timer is pending
    static gboolean OnHeldPaintTimer(gpointer area);
};

// The console's top-level window: turns the toolkit's key, button, motion, scroll and delete events
// into the core's input and feeds the input method with the keys the key table does not know.
class CConsoleWindow : public Gtk::Window {
public:
    explicit CConsoleWindow(CConsole* console);
    ~CConsoleWindow() override;

    CConsoleDrawingArea& Area() { return area; }

protected:
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_button_release_event(GdkEventButton* event) override;
    bool on_scroll_event(GdkEventScroll* event) override;
    bool on_motion_notify_event(GdkEventMotion* event) override;
    bool on_delete_event(GdkEventAny* event) override;
    bool on_key_press_event(GdkEventKey* event) override;
    bool on_key_release_event(GdkEventKey* event) override;

private:
    bool HandleKeyEvent(GdkEventKey* event, bool press);
    void PixelToCell(double x, double y, int* column, int* row) const;
    static void OnCommit(GtkIMContext* context, const gchar* text, gpointer self);

    CConsole* console;
    CConsoleDrawingArea area;
    GtkIMContext* inputMethod;
};
