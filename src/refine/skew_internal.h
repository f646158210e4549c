/*
 * skew_internal.h
 *
 * The page skew's pieces, in the order the data passes them:
 *
 *   skew_ink.cpp     the caller's image or the label plane -> ink rows ->
 *                    ink counts over coarse and fine cells (CellBuilder)
 *   skew_search.cpp  cells -> page columns -> projection-profile scores
 *                    over the angle window -> the best angle (Search)
 *   refine_skew.cpp  the driver: checks, the photos to leave out,
 *                    acceptance, the RF_SKEW record
 */
#ifndef REGION_REFINE_SKEW_INTERNAL_H
#define REGION_REFINE_SKEW_INTERNAL_H

#include <cstdint>
#include <vector>

#include "refine/refine.h"

namespace refine {
namespace skew {

/* ------------------------------------------------------------ cells */

/* Ink counts over cells of cellW x cellH pixels, column by column, each
 * column with a zero cell above its first row and below its last. */
struct Cells {
    int32_t cellW = 1, cellH = 1;
    int32_t cols = 0, rows = 0;
    std::vector<float> w;
    std::vector<int32_t> first, last; /* inked rows of each column; first > last: none */
    int64_t inked = 0;                /* cells with ink */

    void Init(int32_t imageW, int32_t imageH, int32_t cw, int32_t ch)
    {
        cellW = cw;
        cellH = ch;
        cols = imageW / cw;
        rows = imageH / ch;
        w.assign((size_t)cols * (size_t)(rows + 2), 0.0f);
    }
    float* Column(int32_t c) { return &w[(size_t)c * (size_t)(rows + 2) + 1]; }
    const float* Column(int32_t c) const { return &w[(size_t)c * (size_t)(rows + 2) + 1]; }

    void FindExtents()
    {
        first.assign((size_t)cols, rows);
        last.assign((size_t)cols, -1);
        inked = 0;
        for (int32_t c = 0; c < cols; ++c) {
            const float* col = Column(c);
            for (int32_t r = 0; r < rows; ++r) {
                if (col[r] == 0.0f) continue;
                ++inked;
                if (first[(size_t)c] > r) first[(size_t)c] = r;
                last[(size_t)c] = r;
            }
        }
    }
};

/* Where rows of ink (one byte 0/1 per pixel) go: the skew's cells, or
 * the orientation's reduced ink. */
class InkRows {
public:
    virtual ~InkRows() = default;
    /* Row y, ink[x] 0 or 1 for from <= x < to and 0 elsewhere, with
     * kRowPad readable bytes past the row; rows in increasing order. */
    virtual void AddRow(int32_t y, const uint8_t* ink, int32_t from, int32_t to) = 0;
    static const int32_t kRowPad = 8;
};

/* Gathers rows of ink into the coarse and the fine cells, and counts the
 * ink. */
class CellBuilder : public InkRows {
public:
    CellBuilder(int32_t imageW, int32_t imageH, int32_t dpi, const SkewTunables& tun);

    /* Adds row y, ink[x] 0 or 1 for from <= x < to and 0 elsewhere, with
     * kRowPad readable bytes past the row.  Rows may be skipped (no ink)
     * but come in increasing order. */
    void AddRow(int32_t y, const uint8_t* ink, int32_t from, int32_t to) override;

    void Finish()
    {
        m_coarse.FindExtents();
        m_fine.FindExtents();
    }

    const Cells& Coarse() const { return m_coarse; }
    const Cells& Fine() const { return m_fine; }
    int64_t InkPixels() const { return m_inkPixels; }

private:
    Cells m_coarse, m_fine;
    int64_t m_inkPixels = 0;
};

/* ------------------------------------------------------------ ink sources */

struct Frame {
    int32_t x0, x1, y0, y1; /* the pixels that count: x0 <= x < x1, y0 <= y < y1 */
};

/* The image less the frame along the glass edges. */
Frame InnerFrame(int32_t w, int32_t h, int32_t dpi, const SkewTunables& tun);

/* The text of the label plane. */
void LabelInk(const int32_t* labels, int32_t w, const Frame& f, InkRows* cells);

/* A turned rectangle to leave out: centre, half sizes, angle. */
struct Hole {
    double cx, cy, hw, hh, c, s;
};

Hole HoleOf(double cx, double cy, double w, double h, double theta, double margin);

/* The columns [*from, *to) of row y whose pixel centres lie in the hole;
 * false when none. */
bool HoleSpan(const Hole& hole, int32_t y, int32_t w, int32_t* from, int32_t* to);

/* The image's luma, one byte per pixel, rows packed. */
std::vector<uint8_t> LumaPlane(const DOCUMENT_DATA& doc);

/* The paper level at sw x sh, reduced PaperReduce times: block means, grey
 * closing (text and thin lines vanish), smoothed. */
int32_t PaperReduce(int32_t dpi, const SkewTunables& tun);
std::vector<uint8_t> PaperLevel(const std::vector<uint8_t>& luma, int32_t w, int32_t h, int32_t dpi,
                                const SkewTunables& tun, int32_t* sw, int32_t* sh);

/* Own binarisation of the luma against a local paper level, without the
 * holes and without any pixel of a large area of the label plane. */
void OwnInk(const DOCUMENT_DATA& doc, const int32_t* labels, const Frame& f, const std::vector<Hole>& holes,
            const SkewTunables& tun, InkRows* cells);

/* ------------------------------------------------------------ search */

struct Found {
    bool ran = false;      /* enough ink to search */
    bool interior = false; /* the coarse peak is not at the window's end */
    double deg = 0.0;
    double peakRatio = 0.0;
    double togetherRatio = 0.0; /* of the page columns scored together, when higher at the same angle ... */
    double togetherDeg = 0.0;   /* ... and their angle so scored */
    int16_t columns = 0;
};

Found Search(const CellBuilder& cells, int32_t w, int32_t h, int32_t dpi, const SkewTunables& tun);

/* The tunables' ranges, and every angle the searches reach within the profiles' room. */
bool Usable(const SkewTunables& tun);

}  // namespace skew
}  // namespace refine

#endif
