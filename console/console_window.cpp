/*
 * Paints console cells into an off-screen pixmap and turns window events into console input. A
 * paint first makes sure that pixmap and font objects exist, then draws row by row: plain rows go
 * out as glyph strings, the others through a Pango layout whose glyphs are moved onto the cell
 * grid, and the cursor goes on top. Expose events only copy from the pixmap, so what they show
 * depends on an earlier paint. Input handlers convert pixels to cells and leave the decisions to
 * the console object, which also supplies cell size, palette, selection and cursor.
 */
#include "console/console_window.h"

#include <hb.h>
#include <pango/pangocairo.h>

#include <algorithm>

#include "console/colour_runs.h"
#include "console/console.h"
#include "console/console_lock.h"
#include "console/wide_cells.h"

namespace {

// Left-to-right override: the row's characters keep their cells whatever their direction.
const char kLeftToRightOverride[] = "\xE2\x80\xAD";
// Length of the override in UTF-8 bytes. Byte offsets from BuildColourRuns don't count it, so they
// are shifted by 3 wherever they meet the layout's text.
const int kOverrideBytes = 3;

}  // namespace

CConsoleDrawingArea::CConsoleDrawingArea(CConsole* owner) : console(owner), painted(false) {}

// The pending timer holds a bare pointer to this object, so it must not outlive it.
CConsoleDrawingArea::~CConsoleDrawingArea() {
    if (heldPaintTimer) g_source_remove(heldPaintTimer);
}

bool CConsoleDrawingArea::TakePaintedFlag() {
    bool was = painted;
    painted = false;
    return was;
}

// The next PaintCells builds all of this again with the sizes and font then in force. The glyph
// cache needs no reset here, because EnsureLayout refills it whenever the layout is gone.
void CConsoleDrawingArea::ReleasePixmap() {
    pixmap.reset();
    gc.reset();
    layout.reset();
    context.reset();
    primaryFont.reset();
}

// A pixmap needs a realized window for its depth, so the widget is realized on demand; false means
// there is still nothing to draw on. A new pixmap is plain black: cells painted earlier are not
// brought back here, the caller has to paint them again.
bool CConsoleDrawingArea::EnsurePixmap() {
    if (pixmap) return true;
    Glib::RefPtr<Gdk::Window> window = get_window();
    if (!window) {
        realize();
        window = get_window();
        if (!window) return false;
    }
    int width = console->CellWidth() * console->Columns();
    int height = console->CellHeight() * console->Rows();
    pixmap = Gdk::Pixmap::create(window, width, height, window->get_depth());
    if (!pixmap) return false;
    gc = Gdk::GC::create(pixmap);
    Gdk::Color black("black");
    gc->set_rgb_fg_color(black);
    pixmap->draw_rectangle(gc, true, 0, 0, width, height);
    queue_draw_area(0, 0, width, height);
    return true;
}

void CConsoleDrawingArea::EnsureLayout() {
    if (layout) return;
    context = create_pango_context();
    Pango::FontDescription font(console->FontFamily());
    font.set_size(console->FontSize() * PANGO_SCALE);
    context->set_font_description(font);
    layout = Pango::Layout::create(context);
    primaryFont = context->load_font(font);
    // Glyph numbers mean something only within one font, so every entry goes back to unknown when
    // the font is loaded.
    glyphCache.assign(kGlyphCacheSize, kGlyphUnknown);
}

// Looks a character up in the primary font and remembers failures as well as hits, so an
// unsupported character costs one font query. Characters from kGlyphCacheSize up are queried on
// each call. On false the glyph may hold the missing marker and must not be drawn.
bool CConsoleDrawingArea::PrimaryGlyph(char32_t character, PangoGlyph* glyph) {
    if (!primaryFont) return false;
    if (character < kGlyphCacheSize && glyphCache[character] != kGlyphUnknown) {
        *glyph = glyphCache[character];
        return *glyph != kGlyphMissing;
    }
    hb_codepoint_t found = 0;
    bool simple = !g_unichar_iszerowidth(character) && !g_unichar_ismark(character) &&
                  !g_unichar_iswide(character) &&
                  hb_font_get_nominal_glyph(pango_font_get_hb_font(primaryFont->gobj()), character, &found);
    *glyph = simple ? found : kGlyphMissing;
    if (character < kGlyphCacheSize) glyphCache[character] = *glyph;
    return simple;
}

bool CConsoleDrawingArea::DrawRowAsGlyphs(cairo_t* cr, const RowRuns& runs, int x, int y) {
    // cellStartByte has one entry more than there are cells; the extra one is the end of the last
    // cell, which makes cell + 1 valid below.
    const int cellCount = static_cast<int>(runs.cellStartByte.size()) - 1;
    glyphs.resize(static_cast<size_t>(cellCount));
    int cell = 0;
    for (; cell < cellCount; cell++) {
        const int start = runs.cellStartByte[cell], end = runs.cellStartByte[cell + 1];
        // Only one character per cell: wide characters and marks need the layout.
        if (end <= start || end - start != g_utf8_skip[static_cast<unsigned char>(runs.text[start])])
            return false;
        gunichar character = g_utf8_get_char(runs.text.data() + start);
        // A blank has no ink, so it takes the empty glyph without a font lookup; a run made only
        // of blanks then ends after its background fill.
        if (character == ' ') {
            glyphs[cell] = PANGO_GLYPH_EMPTY;
        } else if (!PrimaryGlyph(character, &glyphs[cell])) {
            return false;
        }
    }
    // Drawing starts only after every cell has passed, because the caller draws the whole row
    // again through the layout when this method returns false.
    const int cellWidth = console->CellWidth(), cellHeight = console->CellHeight();
    PangoGlyphString* string = pango_glyph_string_new();
    cell = 0;
    for (const ColourRun& run : runs.runs) {
        int first = cell;
        while (cell < cellCount && runs.cellStartByte[cell] < run.endByte) cell++;
        // The colour's low four bits choose the foreground and the bits above them the background:
        // 0x1E is entry 14 on entry 1. Palette components run to 65535, while cairo wants 0 to 1.
        const PaletteEntry& bg = console->Palette(run.colour >> 4);
        cairo_set_source_rgb(cr, bg.red / 65535.0, bg.green / 65535.0, bg.blue / 65535.0);
        cairo_rectangle(cr, (x + first) * cellWidth, y * cellHeight, (cell - first) * cellWidth, cellHeight);
        cairo_fill(cr);
        pango_glyph_string_set_size(string, cell - first);
        bool visible = false;
        for (int c = first; c < cell; c++) {
            PangoGlyphInfo& info = string->glyphs[c - first];
            info.glyph = glyphs[c];
            // The advance is forced to the cell width, so rounding in the font's own advance can't
            // add up along the row.
            info.geometry.width = cellWidth * PANGO_SCALE;
            info.geometry.x_offset = 0;
            info.geometry.y_offset = 0;
            info.attr.is_cluster_start = 1;
            string->log_clusters[c - first] = c - first;
            visible |= glyphs[c] != PANGO_GLYPH_EMPTY;
        }
        if (!visible) continue;
        const PaletteEntry& fg = console->Palette(run.colour & 15);
        cairo_set_source_rgb(cr, fg.red / 65535.0, fg.green / 65535.0, fg.blue / 65535.0);
        cairo_move_to(cr, (x + first) * cellWidth, y * cellHeight + console->cellAscent);
        pango_cairo_show_glyph_string(cr, primaryFont->gobj(), string);
    }
    pango_glyph_string_free(string);
    return true;
}

// The byte range is half open and counts from the start of the layout's text, override included.
void CConsoleDrawingArea::AddColourRun(Pango::AttrList& attributes, ColourAttr colour, int startByte,
                                       int endByte) {
    const PaletteEntry& fg = console->Palette(colour & 15);
    const PaletteEntry& bg = console->Palette(colour >> 4);
    Pango::Attribute foreground = Pango::Attribute::create_attr_foreground(fg.red, fg.green, fg.blue);
    Pango::Attribute background = Pango::Attribute::create_attr_background(bg.red, bg.green, bg.blue);
    foreground.set_start_index(startByte);
    foreground.set_end_index(endByte);
    background.set_start_index(startByte);
    background.set_end_index(endByte);
    attributes.insert(foreground);
    attributes.insert(background);
}

// Changes the advances in place so that each cluster fills exactly the cells its bytes cover. With
// 10-pixel cells, a two-cell glyph 18 pixels wide is shifted right by 1 pixel and its advance
// grows by 2, to 20.
void CConsoleDrawingArea::PinGlyphsToCells(PangoLayoutLine* line, const std::vector<int>& cellStartByte,
                                           int prefixBytes) {
    const int cellUnits = console->CellWidth() * PANGO_SCALE;
    const int cellCount = static_cast<int>(cellStartByte.size()) - 1;
    // Under the left-to-right override the clusters come in text order, so one walk over the cells
    // finds how many cells each cluster covers.
    int cell = 0;
    // The cell index only moves forward, so calls must come with byte offsets that never decrease:
    // a cluster's start, then its end, then the next cluster.
    auto cellsBefore = [&](int byte) {
        byte -= prefixBytes;
        while (cell < cellCount && cellStartByte[cell] < byte) cell++;
        return cell;
    };
    for (GSList* node = line->runs; node; node = node->next) {
        PangoGlyphItem* run = static_cast<PangoGlyphItem*>(node->data);
        PangoGlyphString* glyphs = run->glyphs;
        PangoItem* item = run->item;
        int i = 0;
        while (i < glyphs->num_glyphs) {
            int cluster = glyphs->log_clusters[i];
            int last = i, total = glyphs->glyphs[i].geometry.width;
            while (last + 1 < glyphs->num_glyphs && glyphs->log_clusters[last + 1] == cluster)
                total += glyphs->glyphs[++last].geometry.width;
            // log_clusters counts from the item's start, not the text's. The last cluster has no
            // successor and ends where the item ends.
            int end = last + 1 < glyphs->num_glyphs ? item->offset + glyphs->log_clusters[last + 1]
                                                    : item->offset + item->length;
            int first = cellsBefore(item->offset + cluster);
            // A cluster that covers no cell gets a total advance of 0. The override, when it forms
            // its own cluster, spans bytes 0 to 3, which become -3 to 0 and so no cell.
            int cells = cellsBefore(end) - first;
            // A wide glyph narrower than its two cells stands in their middle.
            if (cells > 1 && total < cells * cellUnits)
                for (int g = i; g <= last; g++)
                    glyphs->glyphs[g].geometry.x_offset += (cells * cellUnits - total) / 2;
            // The last glyph takes the whole difference, negative when the cluster is too wide, so
            // the glyphs inside a cluster keep their places relative to each other.
            glyphs->glyphs[last].geometry.width += cells * cellUnits - total;
            i = last + 1;
        }
    }
}

// The rectangle is in cells and is not clipped here, so it must lie on the screen. Without a
// pixmap nothing is drawn and the painted flag stays as it was.
void CConsoleDrawingArea::PaintCells(int x, int y, int width, int height) {
    if (!EnsurePixmap()) return;
    EnsureLayout();
    const int cellWidth = console->CellWidth(), cellHeight = console->CellHeight();
    // One drawing context for the whole rectangle; each row is one layout line with its colour runs.
    cairo_t* cr = gdk_cairo_create(pixmap->gobj());
    // Wide characters can widen x and width on one row only, so each row starts again from the
    // saved values, while paintedX and paintedEnd collect the widest extent for the redraw
    // request.
    const int rectX = x, rectWidth = width;
    int paintedX = x, paintedEnd = x + width;
    for (int r = y; r < y + height; r++) {
        const Cell* row = console->CellAt(0, r);
        // A wide character is drawn whole: a rectangle that holds one of its cells takes the other.
        x = rectX;
        width = rectWidth;
        if (x > 0 && IsWideTail(row[x].character)) {
            x--;
            width++;
        }
        if (x + width < console->Columns() && IsWideTail(row[x + width].character)) width++;
        paintedX = std::min(paintedX, x);
        paintedEnd = std::max(paintedEnd, x + width);
        // Selection columns become a half-open range relative to x: with x 4, width 10 and
        // selected columns 6 to 8 this gives 2 to 5. Where the selection misses the painted part,
        // the end is not above the start.
        int selectedFrom = 0, selectedTo = 0;
        if (console->SelectionShown()) {
            const CellRect& selection = console->Selection();
            if (r >= selection.top && r <= selection.bottom) {
                selectedFrom = std::max(selection.left, x) - x;
                selectedTo = std::min(selection.right + 1, x + width) - x;
            }
        }
        RowRuns runs = BuildColourRuns(row + x, width, selectedFrom, selectedTo);
        if (DrawRowAsGlyphs(cr, runs, x, r)) {
            DrawCursorIfOnRow(cr, x, width, r);
            continue;
        }
        Pango::AttrList attributes;
        for (const ColourRun& run : runs.runs)
            AddColourRun(attributes, run.colour, run.startByte + kOverrideBytes,
                         run.endByte + kOverrideBytes);
        layout->set_text(kLeftToRightOverride + runs.text);
        layout->set_attributes(attributes);
        // The line belongs to the layout and is valid only until the next row's set_text. The
        // writable getter is needed because PinGlyphsToCells edits its glyphs.
        PangoLayoutLine* line = pango_layout_get_line(layout->gobj(), 0);
        if (line) {
            PinGlyphsToCells(line, runs.cellStartByte, kOverrideBytes);
            // On the row's own pixels at the primary font's baseline, whatever a fallback font's line
            // height would do.
            cairo_save(cr);
            cairo_rectangle(cr, x * cellWidth, r * cellHeight, width * cellWidth, cellHeight);
            cairo_clip(cr);
            cairo_move_to(cr, x * cellWidth, r * cellHeight + console->cellAscent);
            pango_cairo_show_layout_line(cr, line);
            cairo_restore(cr);
        }
        DrawCursorIfOnRow(cr, x, width, r);
    }
    cairo_destroy(cr);
    queue_draw_area(paintedX * cellWidth, y * cellHeight, (paintedEnd - paintedX) * cellWidth,
                    height * cellHeight);
    painted = true;
}

void CConsoleDrawingArea::DrawCursorIfOnRow(cairo_t* cr, int x, int width, int row) {
    const int cursorX = console->CursorPaintColumn(), cursorY = console->CursorPaintRow();
    if (!console->CursorShownInPaint() || row != cursorY || cursorX < x || cursorX >= x + width) return;
    const int cellWidth = console->CellWidth(), cellHeight = console->CellHeight();
    // White on black or blue backgrounds, black on the others.
    double level = console->CellAt(cursorX, cursorY)->colour < 0x20 ? 1.0 : 0.0;
    // The bar stands at the bottom of the cell, its height a percentage rounded down: 25 percent
    // of 16 pixels is 4, while 5 percent is 0 and draws nothing.
    int bar = cellHeight * console->CursorSize() / 100;
    cairo_set_source_rgb(cr, level, level, level);
    cairo_rectangle(cr, cursorX * cellWidth, (cursorY + 1) * cellHeight - bar, cellWidth, bar);
    cairo_fill(cr);
}

// Repaints the cell under the cursor, text included. This also erases the cursor when the console
// no longer shows it, since PaintCells then leaves the bar out.
void CConsoleDrawingArea::PaintCursor() {
    PaintCells(console->CursorPaintColumn(), console->CursorPaintRow(), 1, 1);
}

void CConsoleDrawingArea::CopyArea(int srcX, int srcY, int width, int height, int dstX, int dstY) {
    if (!pixmap) return;
    Glib::RefPtr<Gdk::GC> copyGc = Gdk::GC::create(pixmap);
    pixmap->draw_drawable(copyGc, pixmap, srcX, srcY, dstX, dstY, width, height);
    queue_draw_area(dstX, dstY, width, height);
}

void CConsoleDrawingArea::CopyCells(int srcX, int srcY, int width, int height, int dstX, int dstY) {
    const int cw = console->CellWidth(), ch = console->CellHeight();
    CopyArea(srcX * cw, srcY * ch, width * cw, height * ch, dstX * cw, dstY * ch);
    painted = true;
}

void CConsoleDrawingArea::Flush() {
    gdk_flush();
}

void CConsoleDrawingArea::PaintSoon() {
    // Called under the lock from any thread; the timer runs in the main loop under the lock too.
    if (heldPaintTimer == 0)
        heldPaintTimer = gdk_threads_add_timeout(ConsoleCore::kPaintIntervalMs, &OnHeldPaintTimer, this);
}

gboolean CConsoleDrawingArea::OnHeldPaintTimer(gpointer self) {
    CConsoleDrawingArea* area = static_cast<CConsoleDrawingArea*>(self);
    // Cleared before PaintHeld, so that a PaintSoon made during it can start a new timer.
    // Returning FALSE ends this one, and its id must not reach the destructor.
    area->heldPaintTimer = 0;
    area->console->PaintHeld();
    return FALSE;
}

void CConsoleDrawingArea::PutOnClipboard(const std::string& utf8) {
    Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(utf8);
}

// Pixmap and window share the same origin, so the exposed rectangle serves as both source and
// target.
bool CConsoleDrawingArea::on_expose_event(GdkEventExpose* event) {
    if (pixmap) {
        Glib::RefPtr<Gdk::Window> window = get_window();
        Glib::RefPtr<Gdk::GC> exposeGc = Gdk::GC::create(window);
        const GdkRectangle& area = event->area;
        window->draw_drawable(exposeGc, pixmap, area.x, area.y, area.x, area.y, area.width, area.height);
    }
    return true;
}

CConsoleWindow::CConsoleWindow(CConsole* owner)
    : Gtk::Window(Gtk::WINDOW_TOPLEVEL), console(owner), area(owner), inputMethod(nullptr) {
    set_events(Gdk::BUTTON_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
               Gdk::KEY_PRESS_MASK | Gdk::KEY_RELEASE_MASK);
}

CConsoleWindow::~CConsoleWindow() {
    if (inputMethod) g_object_unref(inputMethod);
}

// Positions left of or above the window turn negative only after a full cell: with 8-pixel cells,
// -3 gives column 0 and -9 gives -1.
void CConsoleWindow::PixelToCell(double x, double y, int* column, int* row) const {
    // Truncation toward zero; the core clamps to the screen.
    *column = static_cast<int>(x / console->CellWidth());
    *row = static_cast<int>(y / console->CellHeight());
}

void CConsoleWindow::OnCommit(GtkIMContext*, const gchar* text, gpointer self) {
    static_cast<CConsoleWindow*>(self)->console->HandleCommittedText(text);
}

// The input method is created at the first key event, when the window it is tied to exists. It
// sees a key only if HandleKey returns true, and its text comes back through OnCommit. Returning
// true keeps GTK's own key handling, such as moving the focus, from running.
bool CConsoleWindow::HandleKeyEvent(GdkEventKey* event, bool press) {
    if (!inputMethod) {
        inputMethod = gtk_im_multicontext_new();
        gtk_im_context_set_client_window(inputMethod, get_window() ? get_window()->gobj() : nullptr);
        g_signal_connect(inputMethod, "commit", G_CALLBACK(&CConsoleWindow::OnCommit), this);
    }
    if (console->HandleKey(event->keyval, event->state, event->hardware_keycode, press))
        gtk_im_context_filter_keypress(inputMethod, event);
    return true;
}

bool CConsoleWindow::on_key_press_event(GdkEventKey* event) {
    return HandleKeyEvent(event, true);
}

bool CConsoleWindow::on_key_release_event(GdkEventKey* event) {
    return HandleKeyEvent(event, false);
}

bool CConsoleWindow::on_button_press_event(GdkEventButton* event) {
    int column, row;
    PixelToCell(event->x, event->y, &column, &row);
    // GDK reports the second press of a double click as an ordinary press first and then as
    // GDK_2BUTTON_PRESS, so the console gets ButtonPress before DoubleClick.
    uint32_t type = event->type == GDK_2BUTTON_PRESS ? ConsoleCore::TEvent::DoubleClick
                                                     : ConsoleCore::TEvent::ButtonPress;
    console->HandleButton(type, event->button, event->state, column, row);
    return true;
}

bool CConsoleWindow::on_button_release_event(GdkEventButton* event) {
    int column, row;
    PixelToCell(event->x, event->y, &column, &row);
    console->HandleButton(ConsoleCore::TEvent::ButtonRelease, event->button, event->state, column, row);
    return true;
}

bool CConsoleWindow::on_motion_notify_event(GdkEventMotion* event) {
    int column, row;
    PixelToCell(event->x, event->y, &column, &row);
    console->HandleMotion(event->state, column, row);
    return true;
}

bool CConsoleWindow::on_scroll_event(GdkEventScroll* event) {
    // Sideways scrolling is consumed without effect; otherwise the test below would take it for
    // scrolling down.
    if (event->direction != GDK_SCROLL_UP && event->direction != GDK_SCROLL_DOWN) return true;
    int column, row;
    PixelToCell(event->x, event->y, &column, &row);
    console->HandleScroll(event->direction == GDK_SCROLL_UP, event->state, column, row);
    return true;
}

// Returning true stops GTK from destroying the window, so the console object decides what a close
// request does.
bool CConsoleWindow::on_delete_event(GdkEventAny*) {
    console->HandleDelete();
    return true;
}
