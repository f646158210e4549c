/*
 * skew_search.cpp
 *
 * Ink cells -> the page skew's angle, by a projection-profile search.
 *
 * Score.  S(a) = sum over page columns and rows of the squared difference
 * of neighbouring row sums after the shear y' = y - x tan(a).  Each ink
 * cell is spread over its nearest rows, so S is smooth in a and a parabola
 * through the best three angles finds the peak between them.  Text columns
 * are scored apart: lines of neighbouring columns rarely share a baseline,
 * and summed together they blur each other (and make false peaks whole
 * degrees away).  The gaps between columns only open up near the page's
 * own vertical, so the column split comes from a sweep over the window.
 *
 * Search.  Coarse over the whole window of +-12 degrees on square cells
 * (a narrow window around the analysis's answer was measured worse: that
 * answer is off by whole degrees often enough), then two finer steps on
 * cells one pixel row high.  The coarse peak over the median of the coarse
 * scores tells a page of text lines from ink without lines; a peak at the
 * window's end means the true angle lies outside it.  Columns that share
 * their baselines (a receipt's names and prices) peak higher scored
 * together: when that peak lies at the columns' own angle, its ratio is
 * kept too (a text document's search may pass on it).
 *
 * Cells are kept column by column: every cell of one column moves by the
 * same shear, so a column adds to the profile as one shifted run, which
 * keeps the inner loop free of scattered writes.
 *
 * Entry point: Search (page columns, then the coarse, medium and fine steps).
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/units.h"
#include "refine/skew_internal.h"

namespace refine {
namespace skew {

namespace {

/* Cells of k rows of the given ones each (the last partial block dropped). */
Cells RowBlocks(const Cells& in, int32_t k)
{
    Cells out;
    out.cellW = in.cellW;
    out.cellH = in.cellH * k;
    out.cols = in.cols;
    out.rows = in.rows / k;
    out.w.assign((size_t)out.cols * (size_t)(out.rows + 2), 0.0f);
    for (int32_t c = 0; c < in.cols; ++c) {
        const float* src = in.Column(c);
        float* dst = out.Column(c);
        for (int32_t r = 0; r < out.rows * k; ++r) dst[r / k] += src[r];
    }
    out.FindExtents();
    return out;
}

/* ------------------------------------------------------------ score */

/* A run of cells of one column that belongs to one page column. */
struct Run {
    int32_t col, group, r0, r1;
};

class Profile {
public:
    Profile(const Cells& cells, int32_t imageW, int32_t imageH, const SkewTunables& tun)
        : m_cells(cells), m_upright(tun.uprightDeg)
    {
        m_halfW = imageW / 2.0;
        /* room for every angle the searches reach, whatever shear_room_deg says */
        const double room = std::max(tun.shearRoomDeg, tun.windowDeg + tun.mediumHalfDeg + tun.fineHalfDeg);
        m_off = m_halfW * std::tan(ra::DegToRad(room)) + 2.0 * cells.cellH;
        m_n = (int32_t)std::ceil((imageH + 2 * m_off) / cells.cellH) + 2;
        SetColumns(0.0, {});
    }

    double X(int32_t c) const { return (c + 0.5) * m_cells.cellW - m_halfW; }
    double Y(int32_t r) const { return (r + 0.5) * m_cells.cellH; }

    /* Page columns split at x' = x + y tan(deg) = each of splits. */
    void SetColumns(double deg, const std::vector<double>& splits)
    {
        m_groups = (int32_t)splits.size() + 1;
        m_runs.clear();
        const double t = std::tan(ra::DegToRad(deg));
        for (int32_t c = 0; c < m_cells.cols; ++c) {
            const int32_t first = m_cells.first[(size_t)c], last = m_cells.last[(size_t)c];
            if (first > last) continue;
            int32_t start = first, group = GroupOf(X(c) + Y(first) * t, splits);
            for (int32_t r = first + 1; r <= last; ++r) {
                const int32_t g = splits.empty() ? 0 : GroupOf(X(c) + Y(r) * t, splits);
                if (g == group) continue;
                m_runs.push_back(Run{c, group, start, r - 1});
                start = r;
                group = g;
            }
            m_runs.push_back(Run{c, group, start, last});
        }
    }

    int32_t Groups() const { return m_groups; }

    /* The sum of squared differences of neighbouring row pairs, per page
     * column, after the shear y' = y - x tan(deg), |deg| <= shear_room_deg.
     * Each cell goes to its three nearest rows with the weights of a
     * quadratic B-spline, whose spread is the same at every sub-row offset.
     * Row pairs, not rows, because the split still passes the highest row
     * frequencies differently at each offset.  Near angle 0 all columns
     * share nearly one offset, and what is left of that still pulled an
     * upright page a few hundredths of a degree off: there the score is the
     * mean over two offsets half a row apart. */
    double Score(double deg)
    {
        if (std::fabs(deg) >= m_upright) return ScoreAt(deg, 0.0);
        return 0.5 * (ScoreAt(deg, 0.0) + ScoreAt(deg, 0.5));
    }

private:
    double ScoreAt(double deg, double phase)
    {
        const double t = std::tan(ra::DegToRad(deg));
        m_p.assign((size_t)m_groups * (size_t)m_n, 0.0f);
        for (const Run& run : m_runs) {
            /* the cell centre, in rows of the profile, relative to row r */
            const double s = 0.5 + phase + (m_off - X(run.col) * t) / m_cells.cellH;
            const double k = std::floor(s + 0.5);
            const float d = (float)(s - k);
            const float above = 0.5f * (0.5f - d) * (0.5f - d), at = 0.75f - d * d,
                        below = 0.5f * (0.5f + d) * (0.5f + d);
            float* p = &m_p[(size_t)run.group * (size_t)m_n + (size_t)k];
            const float* w = m_cells.Column(run.col);
            const int32_t r0 = run.r0, r1 = run.r1;
            if (r1 - r0 < 2) {
                for (int32_t r = r0; r <= r1; ++r) {
                    p[r - 1] += above * w[r];
                    p[r] += at * w[r];
                    p[r + 1] += below * w[r];
                }
                continue;
            }
            /* row by row of the profile, so the loop has no carried store */
            p[r0 - 1] += above * w[r0];
            p[r0] += at * w[r0] + above * w[r0 + 1];
            for (int32_t j = r0 + 1; j < r1; ++j) p[j] += above * w[j + 1] + at * w[j] + below * w[j - 1];
            p[r1] += at * w[r1] + below * w[r1 - 1];
            p[r1 + 1] += below * w[r1];
        }
        double sum = 0.0;
        for (int32_t g = 0; g < m_groups; ++g) {
            const float* p = &m_p[(size_t)g * (size_t)m_n];
            for (int32_t i = 1; i + 2 < m_n; ++i) {
                const double d = ((double)p[i + 2] + p[i + 1]) - ((double)p[i] + p[i - 1]);
                sum += d * d;
            }
        }
        return sum;
    }

    static int32_t GroupOf(double xp, const std::vector<double>& splits)
    {
        int32_t g = 0;
        while (g < (int32_t)splits.size() && splits[(size_t)g] < xp) ++g;
        return g;
    }

    const Cells& m_cells;
    double m_upright;
    double m_halfW = 0, m_off = 0;
    int32_t m_n = 0, m_groups = 1;
    std::vector<Run> m_runs;
    std::vector<float> m_p;
};

/* Gaps between page columns at angle deg, from the coarse cells: runs at
 * least column_gap_mm wide where the ink summed along the page's vertical
 * (x' = x + y tan deg) stays at most column_gap_share of its median, inside
 * the ink's extent.  *gapBins: their total width, in cells. */
std::vector<double> ColumnSplits(const Cells& cells, double halfW, double deg, int32_t dpi, const SkewTunables& tun,
                                 int64_t* gapBins)
{
    std::vector<double> splits;
    *gapBins = 0;
    const double t = std::tan(ra::DegToRad(deg));
    const double cell = cells.cellW;
    /* bins of x' / cell, from the lowest a cell can reach */
    const double reach = std::fabs(t) * cells.rows * cells.cellH / cell;
    const double base = std::floor(-halfW / cell - reach) - 1;
    std::vector<double> prof((size_t)(cells.cols + 2 * reach + 4), 0.0);
    const double drift = cells.cellH * t / cell; /* bins per row */
    for (int32_t c = 0; c < cells.cols; ++c) {
        const float* col = cells.Column(c);
        const double x = ((c + 0.5) * cell - halfW) / cell - base + 0.5 * drift; /* >= 0 */
        for (int32_t r = cells.first[(size_t)c]; r <= cells.last[(size_t)c]; ++r)
            prof[(size_t)(x + r * drift)] += col[r];
    }
    size_t lo = 0, hi = prof.size();
    while (lo < hi && prof[lo] == 0) ++lo;
    while (hi > lo && prof[hi - 1] == 0) --hi;
    if (lo == hi) return splits;
    std::vector<double> inked;
    for (size_t i = lo; i < hi; ++i)
        if (prof[i] > 0) inked.push_back(prof[i]);
    const size_t m = inked.size();
    std::nth_element(inked.begin(), inked.begin() + (ptrdiff_t)(m / 2), inked.end());
    double median = inked[m / 2];
    if (m % 2 == 0) median = 0.5 * (median + *std::max_element(inked.begin(), inked.begin() + (ptrdiff_t)(m / 2)));
    const double low = tun.columnGapShare * median;
    /* ink left of each bin: a column has a share of the page's ink on either side */
    std::vector<double> cum(prof.size() + 1, 0.0);
    for (size_t i = 0; i < prof.size(); ++i) cum[i + 1] = cum[i] + prof[i];
    const double total = cum.back();
    auto Between = [&](double left, double all) { return left >= tun.columnMinShare * all && all - left >= tun.columnMinShare * all; };
    const size_t minGap = (size_t)std::max<int64_t>(2, std::lround(tun.columnGapMm / ra::kMmPerInch * dpi / cell));
    for (size_t i = lo; i < hi;) {
        if (prof[i] > low) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < hi && prof[j] <= low) ++j;
        if (j - i >= minGap && j < hi && Between(cum[i], total) && Between(cum[j], total)) {
            splits.push_back(((double)(i + j) / 2.0 + base) * cell);
            *gapBins += (int64_t)(j - i);
        }
        i = j;
    }
    return splits;
}

/* The page columns: gaps only open up near the page's own vertical, so the
 * angle of the coarse window whose gaps are widest gives them (the middle
 * one of equals).  *deg: that angle; no splits for a page of one column. */
std::vector<double> PageColumns(const Cells& cells, double halfW, int32_t dpi, const SkewTunables& tun, double* deg)
{
    const int32_t n = (int32_t)std::lround(2 * tun.windowDeg / tun.coarseStepDeg) + 1;
    std::vector<int64_t> widths((size_t)n);
    int64_t widest = 0;
    for (int32_t i = 0; i < n; ++i) {
        ColumnSplits(cells, halfW, -tun.windowDeg + i * tun.coarseStepDeg, dpi, tun, &widths[(size_t)i]);
        widest = std::max(widest, widths[(size_t)i]);
    }
    *deg = 0.0;
    if (widest == 0) return {};
    std::vector<int32_t> best;
    for (int32_t i = 0; i < n; ++i)
        if (widths[(size_t)i] == widest) best.push_back(i);
    *deg = -tun.windowDeg + best[best.size() / 2] * tun.coarseStepDeg;
    int64_t unused = 0;
    std::vector<double> splits = ColumnSplits(cells, halfW, *deg, dpi, tun, &unused);
    /* every page column costs a profile per angle; more than a page holds are no text columns */
    if ((int32_t)splits.size() >= tun.maxColumns) splits.clear();
    return splits;
}

/* ------------------------------------------------------------ search */

/* The best of count angles lo + i step; scores are returned. */
int32_t BestOf(Profile& prof, double lo, double step, int32_t count, std::vector<double>* scores)
{
    scores->resize((size_t)count);
    int32_t best = 0;
    for (int32_t i = 0; i < count; ++i) {
        (*scores)[(size_t)i] = prof.Score(lo + i * step);
        if ((*scores)[(size_t)i] > (*scores)[(size_t)best]) best = i;
    }
    return best;
}

/* The best score over the median of all. */
double PeakRatio(std::vector<double> scores, int32_t best)
{
    const double peak = scores[(size_t)best];
    const size_t mid = scores.size() / 2;
    std::nth_element(scores.begin(), scores.begin() + (ptrdiff_t)mid, scores.end());
    return scores[mid] > 0 ? peak / scores[mid] : 0.0;
}

int32_t StepsOver(double span, double step) { return (int32_t)std::lround(span / step) + 1; }

/* The medium and fine steps around the coarse peak a0, the fine peak
 * placed by a parabola through its neighbours. */
double FineAngle(Profile& fine, double a0, const SkewTunables& tun)
{
    std::vector<double> scores;
    const int32_t nm = StepsOver(2 * tun.mediumHalfDeg, tun.mediumStepDeg);
    const double a1 = a0 - tun.mediumHalfDeg + BestOf(fine, a0 - tun.mediumHalfDeg, tun.mediumStepDeg, nm, &scores) * tun.mediumStepDeg;
    const int32_t nf = StepsOver(2 * tun.fineHalfDeg, tun.fineStepDeg);
    const double lo = a1 - tun.fineHalfDeg;
    const int32_t k = BestOf(fine, lo, tun.fineStepDeg, nf, &scores);
    double deg = lo + k * tun.fineStepDeg;
    if (k > 0 && k < nf - 1) {
        const double y0 = scores[(size_t)k - 1], y1 = scores[(size_t)k], y2 = scores[(size_t)k + 1];
        const double den = y0 - 2 * y1 + y2;
        if (den < 0) deg += 0.5 * tun.fineStepDeg * (y0 - y2) / den;
    }
    return deg;
}

}  // namespace

Found Search(const CellBuilder& cells, int32_t w, int32_t h, int32_t dpi, const SkewTunables& tun)
{
    Found found;
    const Cells& coarse = cells.Coarse();
    if (coarse.inked < tun.minCells) return found;
    found.ran = true;

    double columnDeg = 0.0;
    const std::vector<double> splits = PageColumns(RowBlocks(coarse, tun.columnRowBlock), w / 2.0, dpi, tun, &columnDeg);
    Profile coarseProf(coarse, w, h, tun);
    coarseProf.SetColumns(columnDeg, splits);
    found.columns = (int16_t)coarseProf.Groups();
    std::vector<double> scores;
    const int32_t n = StepsOver(2 * tun.windowDeg, tun.coarseStepDeg);
    const int32_t j = BestOf(coarseProf, -tun.windowDeg, tun.coarseStepDeg, n, &scores);
    found.peakRatio = PeakRatio(scores, j);
    found.interior = j > 0 && j < n - 1;
    const double a0 = -tun.windowDeg + j * tun.coarseStepDeg;
    found.deg = a0;
    if (!found.interior) return found; /* refused whatever the fine steps give */

    Profile fine(cells.Fine(), w, h, tun);
    fine.SetColumns(columnDeg, splits);
    found.deg = FineAngle(fine, a0, tun);
    if (splits.empty()) return found;
    /* columns that share their baselines (a receipt's names and prices) peak higher scored
     * together, and their longer lines place the peak better */
    Profile whole(coarse, w, h, tun);
    const int32_t jw = BestOf(whole, -tun.windowDeg, tun.coarseStepDeg, n, &scores);
    const double together = PeakRatio(scores, jw);
    if (std::abs(jw - j) > 1 || together <= found.peakRatio) return found;
    found.togetherRatio = together;
    fine.SetColumns(columnDeg, {});
    found.togetherDeg = FineAngle(fine, -tun.windowDeg + jw * tun.coarseStepDeg, tun);
    return found;
}

}  // namespace skew
}  // namespace refine
