/*
 * Draws a run's certificate and a batch summary as PDF documents in memory, using cairo and pango.
 * Sections turns a record into titled label/value rows. Lines pairs short rows two to a table
 * line, Boxes places their cells, and LineHeight measures them through Writer, which wraps one
 * reused pango layout. Each drawing function first assigns every line to a page so it knows the
 * page count, then draws in a second pass with a header and footer on each page. Finally it checks
 * cairo's status and clears the output on failure.
 */
#include "report/CertificatePdf.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <langinfo.h>
#include <locale.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/DriveIdentity.h"
#include "report/Certificate.h"

namespace report {
namespace {

// Points per millimetre: 72 points to the inch over 25.4 mm, so 210 mm is about 595.3 points.
constexpr double kMmToPt = 72.0 / 25.4;
// Margin, label column width and cell padding are all in points.
constexpr double kMargin = 42;
constexpr double kLabelWidth = 96;
constexpr double kCellPad = 3;
constexpr const char kFont[] = "Liberation Sans";

struct Row {
  std::string label;
  std::string value;
  bool wide = false;  // takes the table's whole width; others go two a line
};
struct Section {
  std::string title;
  std::vector<Row> rows;
};

// Thousands grouping from the platform helper, used for every number on the page.
std::string Grouped(uint64_t n) { return platform::GroupThousands(n); }

std::string OrNotReported(const std::string& s) { return s.empty() ? "not reported" : s; }
std::string OrNone(const std::string& s) { return s.empty() ? "none" : s; }

// A size of zero means unknown. Otherwise the exact byte count is shown, followed by the helper's
// size in units.
std::string SizeText(uint64_t bytes) {
  if (bytes == 0) return "not reported";
  return Grouped(bytes) + " bytes (" + platform::SizeInUnits(bytes) + ")";
}

// Each range prints as first–last, or as one sector when both ends match, for example "10–19, 42".
// When the list counts more ranges than it holds, the remainder is summarised: 12 counted and 10
// held adds "and 2 more ranges". The total always comes from SectorCount.
std::string RangesText(const RangeList& list) {
  if (list.Empty()) return "none";
  std::string out;
  for (const SectorRange& r : list.Ranges()) {
    if (!out.empty()) out += ", ";
    out += r.first == r.last ? Grouped(r.first) : Grouped(r.first) + "\u2013" + Grouped(r.last);
  }
  if (list.RangeCount() > list.Ranges().size()) {
    out += " and " + Grouped(list.RangeCount() - list.Ranges().size()) + " more ranges";
  }
  return out + " (" + Grouped(list.SectorCount()) + " sectors in all)";
}

// Builds the sections in page order: drive, then method or verification depending on kind, then
// run, host and tool, responsible people, and signature. The fingerprint is passed in by the
// caller, not read from the record.
std::vector<Section> Sections(const RunRecord& r, const std::string& fingerprint) {
  std::vector<Section> out;
  const DriveSection& d = r.drive;
  out.push_back({"Drive",
                 {{"Drive letter", std::string(1, d.letter ? d.letter : '?') + ":"},
                  {"Device or image", OrNotReported(d.path)},
                  {"Vendor", OrNotReported(d.vendor)},
                  {"Model", OrNotReported(d.model)},
                  {"Serial number", OrNotReported(d.serial)},
                  {"Size", SizeText(d.sizeBytes)},
                  {"Logical sector size", Grouped(d.logicalSectorSize) + " bytes"},
                  {"Transport", OrNotReported(d.transport)},
                  {"Rotational", d.rotational ? (*d.rotational ? "yes" : "no (solid state)") : "not reported"}}});
  // A wipe shows its passes; a verify run shows its scan figures instead.
  if (r.kind == RunRecord::Kind::kWipe) {
    const WipeSection& w = r.wipe;
    Section m{"Method", {{"Level", w.levelName}, {"SP 800-88 category", w.category}}};
    const std::string note = CoverageNote(d);
    // The "Not covered" row appears only when CoverageNote returns text.
    if (!note.empty()) m.rows.push_back({"Not covered", note, true});
    for (const PassRecord& p : w.passes) {
      std::string v = p.pattern + "; " + (p.completed ? "completed" : "not completed") + "; " +
                      Grouped(p.bytesWritten) + " bytes written; " + Grouped(p.writeErrors) + " write errors";
      if (p.readBack) v += "; read back: " + p.readBackResult;
      m.rows.push_back({"Pass " + std::to_string(p.number), v, true});
    }
    // An empty pass list still gets a "Passes" row saying none was begun.
    if (w.passes.empty()) m.rows.push_back({"Passes", "none was begun"});
    // When no format was requested, only formatResult is shown. Otherwise the file system and the
    // quoted label come first.
    m.rows.push_back({"Format afterwards",
                      w.formatRequested ? w.fileSystem + ", label \u201c" + w.label + "\u201d: " + w.formatResult
                                        : w.formatResult,
                      true});
    out.push_back(std::move(m));
  } else {
    const VerifySection& v = r.verify;
    // Same rule as the JSON: more than one sector per unit means the units are clusters.
    const std::string unit = v.sectorsPerUnit > 1 ? "clusters" : "sectors";
    out.push_back(
        {"Verification",
         {{"Scan", v.sampled ? "sampled (one sector in every 640 of the areas judged)" : "full (every sector judged)", true},
          {"Sectors read", Grouped(v.sectorsRead) + " of " + Grouped(v.totalSectors) + " (512-byte sectors)"},
          {"File system found", OrNone(v.fileSystem)},
          {"Units judged", Grouped(v.unitsJudged) + " " + unit +
                               (v.sectorsPerUnit > 1 ? " of " + Grouped(v.sectorsPerUnit) + " sectors" : "")},
          {"Dirty units", Grouped(v.dirtyUnits) + " " + unit},
          {"Dirty ranges (sectors)", RangesText(v.dirtyRanges), true},
          {"Read errors", Grouped(v.readErrors) + (v.unreadable ? " (no readable start was found)" : "")}}});
  }
  const int64_t durationMs = r.endMs > r.startMs ? r.endMs - r.startMs : 0;
  const double seconds = static_cast<double>(durationMs) / 1000.0;
  // Stays "not measured" unless the duration is positive. Otherwise it is MiB per second:
  // 10,485,760 bytes over 2 seconds gives "5.0 MB/s".
  char rate[64] = "not measured";
  if (seconds > 0) {
    std::snprintf(rate, sizeof rate, "%.1f MB/s",
                  static_cast<double>(r.bytesWritten + r.bytesRead) / seconds / (1024.0 * 1024.0));
  }
  out.push_back({"Run",
                 {{"Started (UTC)", IsoUtc(r.startMs)},
                  {"Ended (UTC)", IsoUtc(r.endMs)},
                  {"Duration", DurationText(durationMs)},
                  {"Bytes written", Grouped(r.bytesWritten)},
                  {"Bytes read", Grouped(r.bytesRead)},
                  {"Average rate", rate},
                  {"Errors", Grouped(r.errorCount) + (r.errorCode ? " (error code " + std::to_string(r.errorCode) + ")" : "")},
                  {"Error ranges (sectors)", RangesText(r.errorRanges), true},
                  {"Result", r.result}}});
  out.push_back({"Host and tool",
                 {{"Host name", OrNotReported(r.host.hostName)},
                  {"Operating system", OrNotReported(r.host.operatingSystem)},
                  {"Tool", "Nullifex " + r.host.toolVersion},
                  {"Build stamp", OrNotReported(r.host.buildStamp)}}});
  out.push_back({"Responsible",
                 {{"Operator", OrNotReported(r.people.operatorName)},
                  {"Organisation", OrNotReported(r.people.organisation)},
                  {"Asset tag", OrNone(r.people.assetTag)},
                  {"Notes", OrNone(r.people.notes), true}}});
  // Points the reader to the JSON file beside the PDF, since the PDF itself carries no signature.
  out.push_back({"Signature",
                 {{"Algorithm", "Ed25519, over the canonical bytes of the JSON certificate beside this file", true},
                  {"Key fingerprint", fingerprint},
                  {"Check", "nullifex-cli certificate check FILE.json"}}});
  return out;
}

// Paper of the locale's LC_PAPER: Letter where it is used, A4 elsewhere.
void PaperSize(double& width, double& height) {
  // Starts at 210 × 297 mm and keeps that size unless a paper size is found below.
  width = 210 * kMmToPt;
  height = 297 * kMmToPt;
  int wMm = 0, hMm = 0;
  // newlocale with an empty name takes LC_PAPER from the environment. It fails when the named
  // locale is not installed, which leads to the fallback branch.
  if (locale_t loc = newlocale(LC_PAPER_MASK, "", static_cast<locale_t>(0))) {
    // These glibc items return the number of millimetres itself, cast to a pointer, not a string.
    wMm = static_cast<int>(reinterpret_cast<intptr_t>(nl_langinfo_l(_NL_PAPER_WIDTH, loc)));
    hMm = static_cast<int>(reinterpret_cast<intptr_t>(nl_langinfo_l(_NL_PAPER_HEIGHT, loc)));
    freelocale(loc);
  } else {
    // The locale is named but not installed: its territory still tells.
    const char* name = nullptr;
    // Takes the first non-empty of LC_ALL, LC_PAPER and LANG.
    for (const char* var : {"LC_ALL", "LC_PAPER", "LANG"}) {
      if (const char* v = std::getenv(var); v && *v) {
        name = v;
        break;
      }
    }
    static const char* const kLetter[] = {"_US", "_CA", "_MX", "_PR", "_CL", "_CO", "_CR", "_GT",
                                          "_PA", "_PH", "_SV", "_VE", "_NI", "_DO", "_HN"};
    // Any listed territory suffix found in the name picks 216 × 279 mm. With no name set, nothing
    // matches.
    for (const char* t : kLetter) {
      if (name && std::strstr(name, t)) {
        wMm = 216;
        hMm = 279;
      }
    }
  }
  // If either source gave zero, the default size stays.
  if (wMm > 0 && hMm > 0) {
    // glibc gives whole millimetres; Letter is 8.5 x 11 inches exactly.
    if (wMm == 216 && hMm == 279) {
      // 8.5 × 72 and 11 × 72 points.
      width = 612;
      height = 792;
    } else {
      // Other sizes are converted from millimetres: 210 × 297 becomes about 595.3 × 841.9 points.
      width = wMm * kMmToPt;
      height = hMm * kMmToPt;
    }
  }
}

// Takes 0–255 components and scales them to cairo's 0–1 range.
void SetColour(cairo_t* cr, int r, int g, int b) { cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0); }

// Draws four quarter arcs clockwise, starting at the top-right corner. new_sub_path stops the
// first arc from being joined to an earlier current point by a stray line.
void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The program's icon as ui/artwork draws it (a platter crossed out on a
// blue tile), in vectors so it prints sharp at any size.
void DrawProgramIcon(cairo_t* cr, double x, double y, double s) {
  // Every coordinate is a fraction of s, so the icon scales with it. save and restore keep the
  // translation, line width and cap from affecting later drawing.
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_pattern_t* tile = cairo_pattern_create_linear(0, 0, 0, s);
  cairo_pattern_add_color_stop_rgb(tile, 0, 70 / 255.0, 110 / 255.0, 182 / 255.0);
  cairo_pattern_add_color_stop_rgb(tile, 1, 24 / 255.0, 44 / 255.0, 88 / 255.0);
  RoundedRect(cr, s * 0.04, s * 0.04, s * 0.92, s * 0.92, s * 0.18);
  cairo_set_source(cr, tile);
  // fill_preserve keeps the path so the outline stroke that follows can use it.
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(tile);
  SetColour(cr, 14, 26, 54);
  cairo_set_line_width(cr, s / 40.0);
  cairo_stroke(cr);
  cairo_pattern_t* disc = cairo_pattern_create_radial(s * 0.42, s * 0.4, 0, s * 0.42, s * 0.4, s * 0.4);
  cairo_pattern_add_color_stop_rgb(disc, 0, 1, 1, 250 / 255.0);
  cairo_pattern_add_color_stop_rgb(disc, 1, 196 / 255.0, 204 / 255.0, 216 / 255.0);
  cairo_arc(cr, s / 2, s / 2, s * 0.3, 0, 2 * M_PI);
  cairo_set_source(cr, disc);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(disc);
  SetColour(cr, 30, 40, 60);
  cairo_set_line_width(cr, s / 48.0);
  cairo_stroke(cr);
  cairo_arc(cr, s / 2, s / 2, s * 0.06, 0, 2 * M_PI);
  SetColour(cr, 60, 74, 100);
  cairo_fill(cr);
  // The red stroke runs from lower left to upper right and is drawn last so it crosses the disc.
  cairo_move_to(cr, s * 0.26, s * 0.74);
  cairo_line_to(cr, s * 0.74, s * 0.26);
  SetColour(cr, 220, 56, 40);
  cairo_set_line_width(cr, s * 0.09);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Wraps one pango layout for the cairo context and reuses it for all text. Callers set the colour
// on the context before calling Text or Show. Because the layout is shared, the text set by
// Prepare stays until the next Prepare, and Show draws whatever was prepared last.
class Writer {
 public:
  Writer(cairo_t* cr, double width, double height) : cr_(cr), width_(width), height_(height) {
    layout_ = pango_cairo_create_layout(cr);
    // Breaks lines between words, and inside a word only when that word alone is wider than the
    // line, so long serials and paths still fit in their cells.
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
  }
  ~Writer() { g_object_unref(layout_); }

  // Sets the text and returns its height at `width`.
  double Prepare(const std::string& text, double size, bool bold, double width) {
    PangoFontDescription* font = pango_font_description_from_string(kFont);
    // Absolute size is in device units, which are points on a PDF surface.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout_, font);
    pango_font_description_free(font);
    // A width of zero or less turns wrapping off: -1 lets the text run on one line per newline.
    pango_layout_set_width(layout_, width > 0 ? static_cast<int>(width * PANGO_SCALE) : -1);
    pango_layout_set_text(layout_, text.c_str(), -1);
    int w = 0, h = 0;
    pango_layout_get_size(layout_, &w, &h);
    // pango reports sizes in its own units; dividing by PANGO_SCALE gives points. DrawResultMark
    // uses lastWidth_ to size its box.
    lastWidth_ = static_cast<double>(w) / PANGO_SCALE;
    return static_cast<double>(h) / PANGO_SCALE;
  }
  // Draws the prepared layout with its top-left corner at (x, y).
  void Show(double x, double y) {
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout_);
  }
  // Returns the height so callers can move y down by it.
  double Text(const std::string& text, double x, double y, double size, bool bold, double width) {
    const double h = Prepare(text, size, bold, width);
    Show(x, y);
    return h;
  }
  double LastWidth() const { return lastWidth_; }
  cairo_t* cr() { return cr_; }
  double width() const { return width_; }
  double height() const { return height_; }

 private:
  cairo_t* cr_;
  PangoLayout* layout_;
  double width_, height_;
  double lastWidth_ = 0;
};

// Colour and sign come from MarkOf(result), and any result that is neither amber nor red is drawn
// green. The box is the text width plus 58 points, never less than 150, and its right edge sits at
// right.
void DrawResultMark(Writer& w, const std::string& result, double right, double top) {
  cairo_t* cr = w.cr();
  const Mark mark = MarkOf(result);
  int r = 30, g = 140, b = 60;  // green
  if (mark == Mark::kAmber) r = 222, g = 142, b = 0;
  if (mark == Mark::kRed) r = 200, g = 40, b = 32;
  // Measured only to size the box; the text is prepared again before it is shown.
  w.Prepare(result, 15, true, -1);
  const double boxW = std::max(150.0, w.LastWidth() + 58);
  const double boxH = 44;
  const double x = right - boxW;
  RoundedRect(cr, x, top, boxW, boxH, 8);
  SetColour(cr, r, g, b);
  cairo_fill(cr);
  // The sign beside the word: a tick, an exclamation mark or a cross, so
  // the mark reads without its colour too.
  const double cx = x + 22, cy = top + boxH / 2;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 3.2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  if (mark == Mark::kGreen) {
    cairo_move_to(cr, cx - 8, cy);
    cairo_line_to(cr, cx - 2, cy + 7);
    cairo_line_to(cr, cx + 9, cy - 8);
  } else if (mark == Mark::kAmber) {
    cairo_move_to(cr, cx, cy - 9);
    cairo_line_to(cr, cx, cy + 3);
    cairo_move_to(cr, cx, cy + 8.5);
    // A 0.1-point stroke with round caps prints as the dot under the bar.
    cairo_line_to(cr, cx, cy + 8.6);
  } else {
    cairo_move_to(cr, cx - 7, cy - 7);
    cairo_line_to(cr, cx + 7, cy + 7);
    cairo_move_to(cr, cx + 7, cy - 7);
    cairo_line_to(cr, cx - 7, cy + 7);
  }
  cairo_stroke(cr);
  // Prepared again because the shared layout may have changed, then centred vertically to the
  // right of the sign.
  const double h = w.Prepare(result, 15, true, -1);
  w.Show(x + 40, top + (boxH - h) / 2);
}

// One line of a section's table: a wide row alone, or two short ones side
// by side.
using Line = std::vector<const Row*>;

// A short row joins the previous line only when that line holds a single short row. A wide row
// always gets a line of its own. Rows a, b, W, c give the lines [a, b], [W], [c]. Each Line points
// into section.rows, so the section must outlive its lines.
std::vector<Line> Lines(const Section& section) {
  std::vector<Line> out;
  for (const Row& row : section.rows) {
    if (!row.wide && !out.empty() && out.back().size() == 1 && !out.back().front()->wide) {
      out.back().push_back(&row);
    } else {
      out.push_back({&row});
    }
  }
  return out;
}

// Where the cells of a line lie: label and value of each.
struct CellBox {
  double labelX, valueX, valueWidth;
};
std::vector<CellBox> Boxes(const Line& line, double left, double tableWidth) {
  // A lone wide row gets the whole width after its label. Every other line is split into two
  // halves, each with its own label column. With a 511-point table each half's value column is
  // 255.5 − 96 = 159.5 points wide, and a lone short row uses only the first box.
  if (line.size() == 1 && line.front()->wide) return {{left, left + kLabelWidth, tableWidth - kLabelWidth}};
  const double half = tableWidth / 2;
  return {{left, left + kLabelWidth, half - kLabelWidth}, {left + half, left + half + kLabelWidth, half - kLabelWidth}};
}

// Height of the tallest wrapped label or value in the line, plus padding above and below. Boxes
// are built at left 0 because only their widths matter here.
double LineHeight(Writer& w, const Line& line, double tableWidth) {
  double h = 0;
  const std::vector<CellBox> boxes = Boxes(line, 0, tableWidth);
  for (size_t i = 0; i < line.size(); ++i) {
    h = std::max(h, w.Prepare(line[i]->label, 8, true, kLabelWidth - 2 * kCellPad));
    h = std::max(h, w.Prepare(line[i]->value, 8, false, boxes[i].valueWidth - 2 * kCellPad));
  }
  return h + 2 * kCellPad;
}

}  // namespace

bool CertificatePdf(const RunRecord& record, const std::string& keyFingerprint, std::string& pdf, std::string& error) {
  pdf.clear();
  double width = 0, height = 0;
  PaperSize(width, height);
  // The stream callback appends each chunk cairo emits to pdf, so pdf must outlive the surface
  // until it is finished below.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &pdf, width, height);
  const bool wipe = record.kind == RunRecord::Kind::kWipe;
  const std::string title = wipe ? "Certificate of Erasure" : "Certificate of Verification";
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Nullifex");
  cairo_t* cr = cairo_create(surface);
  {
    // Kept in its own scope so the Writer frees its layout before the context is destroyed.
    Writer w(cr, width, height);
    const std::vector<Section> sections = Sections(record, keyFingerprint);
    const double left = kMargin, right = width - kMargin;
    const double tableWidth = right - left;
    // Table lines must end above this point; the footer text starts 8 points below it.
    const double footerTop = height - kMargin - 22;

    // Pages are laid out first, so the footer can say "page 1 of 2".
    struct Placed {
      const Section* section;
      Line line;  // empty: the section's heading
      double height;
      int page;
      bool lastOfSection;
    };
    std::vector<Placed> placed;
    // The first page leaves room for the icon, title and result mark; later pages leave room only
    // for the "continued" title.
    const double firstTop = kMargin + 76, laterTop = kMargin + 30;
    double y = firstTop;
    int page = 0;
    for (const Section& s : sections) {
      const std::vector<Line> lines = Lines(s);
      // The heading's height plus the first line's height must fit, so a heading that does not fit
      // moves to the next page together with its first line.
      const double headH = w.Prepare(s.title, 10, true, -1) + 8;
      // A heading never ends a page.
      if (y + headH + LineHeight(w, lines.front(), tableWidth) > footerTop) {
        ++page;
        y = laterTop;
      }
      placed.push_back({&s, {}, headH, page, false});
      y += headH;
      for (size_t i = 0; i < lines.size(); ++i) {
        const double h = LineHeight(w, lines[i], tableWidth);
        // A line that does not fit starts a new page; lines are never split across pages.
        if (y + h > footerTop) {
          ++page;
          y = laterTop;
        }
        placed.push_back({&s, lines[i], h, page, i + 1 == lines.size()});
        y += h;
      }
      // A 5-point gap after each section. The draw pass adds the same gap after each section's
      // last line, so the two passes agree on every position.
      y += 5;
    }
    const int pages = page + 1;

    // Draws the header and footer of page p. The footer's "of N" needs pages, which is why the
    // layout pass comes first.
    auto pageFrame = [&](int p) {
      if (p == 0) {
        DrawProgramIcon(cr, left, kMargin, 52);
        SetColour(cr, 37, 63, 115);
        w.Text(title, left + 64, kMargin + 2, 21, true, -1);
        SetColour(cr, 90, 96, 110);
        w.Text(std::string("Nullifex ") + (wipe ? "drive erasure" : "drive verification") + ", run started " +
                   IsoUtc(record.startMs),
               left + 65, kMargin + 32, 9, false, -1);
        DrawResultMark(w, record.result, right, kMargin + 4);
        SetColour(cr, 200, 196, 160);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, left, kMargin + 62);
        cairo_line_to(cr, right, kMargin + 62);
        cairo_stroke(cr);
      } else {
        SetColour(cr, 37, 63, 115);
        w.Text(title + " (continued)", left, kMargin, 12, true, -1);
      }
      SetColour(cr, 90, 96, 110);
      w.Text("Signed with Ed25519 key " + keyFingerprint + ".  Page " + std::to_string(p + 1) + " of " +
                 std::to_string(pages),
             left, footerTop + 8, 7.5, false, tableWidth);
    };

    // The draw pass walks the placed items in order. It starts a new page whenever the page number
    // changes and resets y to that page's top, as the layout pass did.
    int current = -1;
    int shade = 0;
    for (const Placed& item : placed) {
      if (item.page != current) {
        // show_page is called only between pages; the last page is emitted after the loop.
        if (current >= 0) cairo_show_page(cr);
        current = item.page;
        pageFrame(current);
        y = current == 0 ? firstTop : laterTop;
      }
      if (item.line.empty()) {
        SetColour(cr, 37, 63, 115);
        w.Text(item.section->title, left, y + 3, 10, true, -1);
        // Striping restarts at each heading, so the first line of every section is shaded.
        shade = 0;
      } else {
        if (shade++ % 2 == 0) {
          SetColour(cr, 240, 242, 246);
          cairo_rectangle(cr, left, y, tableWidth, item.height);
          cairo_fill(cr);
        }
        const std::vector<CellBox> boxes = Boxes(item.line, left, tableWidth);
        for (size_t i = 0; i < item.line.size(); ++i) {
          SetColour(cr, 60, 66, 80);
          w.Text(item.line[i]->label, boxes[i].labelX + kCellPad, y + kCellPad, 8, true, kLabelWidth - 2 * kCellPad);
          SetColour(cr, 20, 20, 24);
          w.Text(item.line[i]->value, boxes[i].valueX + kCellPad, y + kCellPad, 8, false,
                 boxes[i].valueWidth - 2 * kCellPad);
        }
      }
      y += item.height;
      if (item.lastOfSection) y += 5;
    }
    cairo_show_page(cr);
  }
  // The context's status is read before it is destroyed. Finishing the surface flushes the
  // remaining bytes into pdf through the callback, and the surface status catches any error from
  // that step.
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t finished = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS || finished != CAIRO_STATUS_SUCCESS) {
    // The context's error is reported in preference to the surface's, and the partial bytes are
    // dropped.
    error = cairo_status_to_string(status != CAIRO_STATUS_SUCCESS ? status : finished);
    pdf.clear();
    return false;
  }
  return true;
}

namespace {

// The worst of the drives' results: red over amber over green, and among
// results of one colour the first met.
std::string WorstResult(const std::vector<BatchRow>& rows) {
  // Ranks red as 2, amber as 1 and green as 0. For example, the results green, amber, amber, red
  // give red. An empty list gives empty text.
  std::string worst;
  int rank = -1;
  for (const BatchRow& row : rows) {
    const Mark mark = MarkOf(row.result);
    const int r = mark == Mark::kRed ? 2 : mark == Mark::kAmber ? 1 : 0;
    if (r > rank) {
      rank = r;
      worst = row.result;
    }
  }
  return worst;
}

struct Column {
  const char* heading;
  double share;  // of the table's width
};
// The shares add up to 1.0, so the columns fill the table width exactly.
constexpr Column kColumns[] = {{"Drive", 0.06},  {"Device or image", 0.2}, {"Serial number", 0.13},
                               {"Size", 0.12},   {"Result", 0.11},         {"Errors", 0.07},
                               {"Duration", 0.08}, {"Certificate (JSON)", 0.23}};
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// Returns cells in kColumns order; drawRow relies on the result being cell 4. A row that never ran
// shows dashes for errors and duration.
std::vector<std::string> Cells(const BatchRow& row) {
  const RunRecord& r = row.record;
  const DriveSection& d = r.drive;
  const int64_t durationMs = r.ran && r.endMs > r.startMs ? r.endMs - r.startMs : 0;
  return {std::string(1, d.letter ? d.letter : '?') + ":",
          OrNotReported(d.path),
          OrNotReported(d.serial),
          d.sizeBytes ? platform::SizeInUnits(d.sizeBytes) : "not reported",
          row.result,
          r.ran ? Grouped(r.errorCount) : "-",
          r.ran ? DurationText(durationMs) : "-",
          row.certificate.empty() ? "none written" : row.certificate};
}

}  // namespace

// Uses the same two-pass scheme as CertificatePdf. The batch table is drawn only on page one; only
// the drive table can spill onto later pages, and it repeats its heading row on each of them.
bool BatchSummaryPdf(const std::vector<BatchRow>& rows, const std::string& keyFingerprint, std::string& pdf,
                     std::string& error) {
  pdf.clear();
  // An empty batch fails before any cairo object is created.
  if (rows.empty()) {
    error = "no drives";
    return false;
  }
  double width = 0, height = 0;
  PaperSize(width, height);
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &pdf, width, height);
  // Title, host, people and method are all taken from the first row, as shared by the whole batch.
  const RunRecord& first = rows.front().record;
  const bool wipe = first.kind == RunRecord::Kind::kWipe;
  const std::string title = wipe ? "Batch Erasure Summary" : "Batch Verification Summary";
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Nullifex");
  cairo_t* cr = cairo_create(surface);
  {
    Writer w(cr, width, height);
    const double left = kMargin, right = width - kMargin;
    const double tableWidth = right - left;
    const double footerTop = height - kMargin - 22;
    int64_t startMs = 0, endMs = 0;
    // Finds the batch span: the earliest start and the latest end among rows that ran. A value of
    // 0 means no row started.
    for (const BatchRow& row : rows) {
      if (!row.record.ran) continue;
      if (startMs == 0 || row.record.startMs < startMs) startMs = row.record.startMs;
      endMs = std::max(endMs, row.record.endMs);
    }
    // Who and where once for the batch: the drives share them.
    Section about{"Batch",
                  {{"Drives", Grouped(rows.size())},
                   {"Started (UTC)", startMs ? IsoUtc(startMs) : "not started"},
                   {"Ended (UTC)", endMs ? IsoUtc(endMs) : "not started"},
                   {"Host name", OrNotReported(first.host.hostName)},
                   {"Operating system", OrNotReported(first.host.operatingSystem)},
                   {"Tool", "Nullifex " + first.host.toolVersion},
                   {"Operator", OrNotReported(first.people.operatorName)},
                   {"Organisation", OrNotReported(first.people.organisation)}}};
    // Shows level and category, or "not begun" when the first row has no level name.
    if (wipe) about.rows.push_back({"Method", first.wipe.levelName.empty() ? "not begun" : first.wipe.levelName + ", " +
                                                                                             first.wipe.category, true});

    // Column edges: x[c] is the left edge of column c, and x[kColumnCount] equals right. With a
    // 511-point table the Drive column is about 30.7 points wide.
    std::vector<double> x(kColumnCount + 1, left);
    for (size_t c = 0; c < kColumnCount; ++c) x[c + 1] = x[c] + kColumns[c].share * tableWidth;
    // Height of the tallest wrapped cell in the row, plus padding above and below.
    auto rowHeight = [&](const std::vector<std::string>& cells, bool bold) {
      double h = 0;
      for (size_t c = 0; c < kColumnCount; ++c) {
        h = std::max(h, w.Prepare(cells[c], 7.5, bold, x[c + 1] - x[c] - 2 * kCellPad));
      }
      return h + 2 * kCellPad;
    };
    auto drawRow = [&](const std::vector<std::string>& cells, bool bold, double y) {
      for (size_t c = 0; c < kColumnCount; ++c) {
        // In data rows, the result cell gets its colour from MarkOf and is drawn bold. Heading
        // cells use the label colour.
        if (!bold && c == 4) {
          const Mark mark = MarkOf(cells[c]);
          if (mark == Mark::kGreen) SetColour(cr, 20, 110, 45);
          if (mark == Mark::kAmber) SetColour(cr, 170, 100, 0);
          if (mark == Mark::kRed) SetColour(cr, 180, 30, 24);
        } else {
          SetColour(cr, bold ? 60 : 20, bold ? 66 : 20, bold ? 80 : 24);
        }
        w.Text(cells[c], x[c] + kCellPad, y + kCellPad, 7.5, bold || c == 4, x[c + 1] - x[c] - 2 * kCellPad);
      }
    };
    std::vector<std::string> headings;
    for (const Column& c : kColumns) headings.push_back(c.heading);
    const double headingH = rowHeight(headings, true);

    // Pages laid out first, so the footer can count them.
    const double firstTop = kMargin + 76, laterTop = kMargin + 30;
    // The layout pass mirrors the draw pass below: it adds the batch table's lines, a 14-point gap
    // and the Drives heading to find where the drive table starts.
    double y = firstTop + 4;
    for (const Line& line : Lines(about)) y += LineHeight(w, line, tableWidth);
    y += 14 + w.Prepare("Drives", 10, true, -1) + 8;
    const double tableTop = y;
    std::vector<std::pair<int, double>> placed;  // page and height of each drive's line
    int page = 0;
    // The heading row sits above the first drive row.
    y += headingH;
    for (const BatchRow& row : rows) {
      const double h = rowHeight(Cells(row), false);
      if (y + h > footerTop) {
        ++page;
        // A new page begins below its repeated heading row.
        y = laterTop + headingH;
      }
      placed.emplace_back(page, h);
      y += h;
    }
    const int pages = page + 1;

    auto frame = [&](int p) {
      if (p == 0) {
        DrawProgramIcon(cr, left, kMargin, 52);
        SetColour(cr, 37, 63, 115);
        w.Text(title, left + 64, kMargin + 2, 21, true, -1);
        SetColour(cr, 90, 96, 110);
        w.Text(Grouped(rows.size()) + (wipe ? " drives wiped side by side" : " drives verified side by side") +
                   (startMs ? ", started " + IsoUtc(startMs) : std::string()),
               left + 65, kMargin + 32, 9, false, -1);
        // The mark shows the worst result among all rows.
        DrawResultMark(w, WorstResult(rows), right, kMargin + 4);
        SetColour(cr, 200, 196, 160);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, left, kMargin + 62);
        cairo_line_to(cr, right, kMargin + 62);
        cairo_stroke(cr);
      } else {
        SetColour(cr, 37, 63, 115);
        w.Text(title + " (continued)", left, kMargin, 12, true, -1);
      }
      SetColour(cr, 90, 96, 110);
      w.Text("Each drive's certificate is signed with Ed25519 key " + keyFingerprint +
                 "; check one with nullifex-cli certificate check FILE.json.  Page " + std::to_string(p + 1) +
                 " of " + std::to_string(pages),
             left, footerTop + 8, 7.5, false, tableWidth);
    };
    // Draws the shaded heading row at top and returns the y just below it.
    auto headingRow = [&](double top) {
      SetColour(cr, 226, 230, 238);
      cairo_rectangle(cr, left, top, tableWidth, headingH);
      cairo_fill(cr);
      drawRow(headings, true, top);
      return top + headingH;
    };

    frame(0);
    // Starts from the same top as the layout pass, so the batch table is drawn where it was
    // measured.
    y = firstTop + 4;
    int shade = 0;
    for (const Line& line : Lines(about)) {
      const double h = LineHeight(w, line, tableWidth);
      if (shade++ % 2 == 0) {
        SetColour(cr, 240, 242, 246);
        cairo_rectangle(cr, left, y, tableWidth, h);
        cairo_fill(cr);
      }
      const std::vector<CellBox> boxes = Boxes(line, left, tableWidth);
      for (size_t i = 0; i < line.size(); ++i) {
        SetColour(cr, 60, 66, 80);
        w.Text(line[i]->label, boxes[i].labelX + kCellPad, y + kCellPad, 8, true, kLabelWidth - 2 * kCellPad);
        SetColour(cr, 20, 20, 24);
        w.Text(line[i]->value, boxes[i].valueX + kCellPad, y + kCellPad, 8, false, boxes[i].valueWidth - 2 * kCellPad);
      }
      y += h;
    }
    SetColour(cr, 37, 63, 115);
    // The Drives heading is placed by working back from tableTop by its own height plus 5 points.
    w.Text("Drives", left, tableTop - w.Prepare("Drives", 10, true, -1) - 5, 10, true, -1);
    y = headingRow(tableTop);
    // Page 0 already has its frame from frame(0), so only later pages need one.
    int current = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (placed[i].first != current) {
        cairo_show_page(cr);
        current = placed[i].first;
        frame(current);
        y = headingRow(laterTop);
      }
      // Odd-numbered rows are shaded, counting from the first drive across all pages.
      if (i % 2 == 1) {
        SetColour(cr, 240, 242, 246);
        cairo_rectangle(cr, left, y, tableWidth, placed[i].second);
        cairo_fill(cr);
      }
      drawRow(Cells(rows[i]), false, y);
      y += placed[i].second;
    }
    cairo_show_page(cr);
  }
  const cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t finished = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS || finished != CAIRO_STATUS_SUCCESS) {
    error = cairo_status_to_string(status != CAIRO_STATUS_SUCCESS ? status : finished);
    pdf.clear();
    return false;
  }
  return true;
}

}  // namespace report
