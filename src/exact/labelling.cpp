/*
 * labelling.cpp
 *
 * Labelling: the 8-connected areas of the label plane get the labels 2, 3,
 * ... in the order of their first provisional label, and the area table
 * their bounding rectangles and pixel counts.  Reads and rewrites
 * m_labData (on a plane that is not binarised it first runs gray,
 * background and binarisation again); writes m_AreaRct and m_AreaNumber and
 * releases m_labInfo.
 *
 * Reference: ref::Analyzer::LabelAreas (ProvisionalLabels, ResolveLabels,
 * BuildAreaTable).  The rule's table update is deliberately not union-find
 * (some 8-connected groups end with two labels), so no other
 * connected-components method gives its answer: the scan runs the rule
 * itself, in scan order, at every pixel where it may change something, and
 * skips only pixels where it provably changes nothing.
 *
 * Run-based.  Each row is read once, eight values at a time through the
 * background and the inside of runs, into its runs of marked pixels (any
 * value but 0 and 1 stops the scan: the plane is then produced afresh).
 * A row's provisional labels are kept as segments (column range, label),
 * and the row below reads its up neighbours from them: they are the values
 * the rule reads in the plane, since it writes each pixel once, when it
 * visits it, and counts neighbours outside the row as 0, as the segments
 * do.  Why the labels and the numbering are the rule's:
 *   - a pixel whose left neighbour holds a root m (table[m] == m) and whose
 *     non-zero up neighbours all have table entry m gets m and changes no
 *     entry: m enters first, no later neighbour's entry is below m, and no
 *     entry is above table[m] = m.  The table stays as it is, so the next
 *     pixel is in the same state until a neighbour with another entry comes
 *     into reach; the scan fills to there at once (QuietUntil);
 *   - every other pixel takes the rule's step as it stands (Step);
 * so every pixel's provisional label, the counter and the table end as the
 * rule leaves them, and the resolution, unchanged, gives the same final
 * labels numbered in the same order (roots in increasing order, i.e. by the
 * first pixel of each area in scan order).  The area table is widened a
 * segment at a time: minima, maxima and counts over the same pixels.
 *
 * Memory.  The table has one entry per provisional label (at most one per
 * run), grown as labels are handed out, where the rule's worst case would
 * take a byte per pixel.  The segments of the rows are kept while they take
 * at most 3/8 byte per pixel (kPixelsPerKeptSegment); the final pass then
 * writes only the marked pixels.  Rows past that budget (noise) get their
 * provisional labels written into the plane, as the rule has it, and the
 * final pass reads those rows back.
 */
#include "internal.h"

#include <cstdlib>
#include <cstring>

namespace {

/* The rows' segments are kept while they take at most one entry per this
 * many pixels (12 bytes each: 3/8 byte per pixel, where the rule's own table
 * of provisional labels would take one byte per pixel). */
const size_t kPixelsPerKeptSegment = 32;

/* A stretch of one row whose pixels carry one provisional label; columns
 * inclusive. */
struct Segment {
    int32_t first, last, label;
};

/* A run of marked pixels of one row, columns inclusive. */
struct Run {
    int32_t first, last;
};

/* A growable block of malloc'ed entries; Reserve answers false and keeps
 * the block when the allocator fails. */
template <class T>
struct Grower {
    T* at = nullptr;
    size_t size = 0, capacity = 0;

    Grower() = default;
    Grower(const Grower&) = delete;
    Grower& operator=(const Grower&) = delete;
    ~Grower() { Free(); }
    void Free()
    {
        std::free(at);
        at = nullptr;
        size = capacity = 0;
    }
    /* Room for n entries, growing by half at a time but never past most. */
    bool Reserve(size_t n, size_t most = SIZE_MAX)
    {
        if (n <= capacity) return true;
        size_t cap = capacity < 1024 ? 1024 : capacity + capacity / 2;
        if (cap > most) cap = most;
        if (cap < n) cap = n;
        if (cap > SIZE_MAX / sizeof(T)) return false;
        void* p = std::realloc(at, cap * sizeof(T));
        if (p == nullptr) return false;
        at = static_cast<T*>(p);
        capacity = cap;
        return true;
    }
};

/* Two plane values read as one word; kTwoOnes is two values 1 in either
 * byte order. */
const uint64_t kTwoOnes = (uint64_t)1 << 32 | 1;

inline uint64_t Pair(const int32_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

/* True when the eight values from p on are all 0, resp. all 1. */
inline bool EightZeros(const int32_t* p)
{
    return (Pair(p) | Pair(p + 2) | Pair(p + 4) | Pair(p + 6)) == 0;
}

inline bool EightOnes(const int32_t* p)
{
    return ((Pair(p) ^ kTwoOnes) | (Pair(p + 2) ^ kTwoOnes) | (Pair(p + 4) ^ kTwoOnes) |
            (Pair(p + 6) ^ kTwoOnes)) == 0;
}

/* The place (0 ... 7) of the first of the eight values from p on that is
 * not v, 8 when all are: found without a branch per value, as the run ends
 * of noise defeat branch prediction. */
inline int FirstOther(const int32_t* p, int32_t v)
{
    unsigned m = 0x100;
    for (int k = 0; k < 8; ++k) m |= (unsigned)(p[k] != v) << k;
    return __builtin_ctz(m);
}

/* The first column from j on, up to W, whose value is not v. */
inline int32_t EndOfSame(const int32_t* row, int32_t j, int32_t W, int32_t v)
{
    for (;;) {
        if (j + 8 > W) {
            while (j < W && row[j] == v) ++j;
            return j;
        }
        const int k = FirstOther(row + j, v);
        j += k;
        if (k < 8) return j;
    }
}

/* n values from p on become v, two at a time. */
void Fill(int32_t* p, int32_t n, int32_t v)
{
    const uint64_t two = (uint64_t)(uint32_t)v << 32 | (uint32_t)v;
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::memcpy(p + k, &two, sizeof two);
        std::memcpy(p + k + 2, &two, sizeof two);
        std::memcpy(p + k + 4, &two, sizeof two);
        std::memcpy(p + k + 6, &two, sizeof two);
    }
    for (; k < n; ++k) p[k] = v;
}

/* The runs of marked pixels of one row; false when a value other than 0 or
 * 1 appears (a plane that is not binarised).  Background and the inside of
 * runs are passed eight values at a time. */
bool RunsOf(const int32_t* row, int32_t W, Run* runs, int32_t* count)
{
    int32_t n = 0, j = 0;
    while (j < W) {
        while (j + 8 <= W && EightZeros(row + j)) j += 8;
        j = EndOfSame(row, j, W, 0);
        if (j == W) break;
        if (row[j] != 1) return false;
        const int32_t first = j;
        while (j + 8 <= W && EightOnes(row + j)) j += 8;
        j = EndOfSame(row, j, W, 1);
        runs[n++] = {first, j - 1};
        if (j < W && row[j] != 0) return false;
    }
    *count = n;
    return true;
}

/* The row above as the rule reads it: the provisional labels of its
 * segments, 0 off them and outside the row.  The columns sought never go
 * back. */
struct UpRow {
    const Segment* seg;
    int32_t n, k = 0; /* k: the first segment not left of the column sought */

    UpRow(const Segment* s, int32_t count) : seg(s), n(count) {}
    void Seek(int32_t col)
    {
        while (k < n && seg[k].last < col) ++k;
    }
    /* The up-left, up and up-right neighbours of column j. */
    void Around(int32_t j, int32_t* ul, int32_t* u, int32_t* ur)
    {
        Seek(j - 1);
        *ul = *u = *ur = 0;
        /* Only the first segment can reach back to j - 1. */
        for (int32_t q = k; q < n && seg[q].first <= j + 1; ++q) {
            const Segment& g = seg[q];
            if (g.first <= j - 1) *ul = g.label;
            if (g.first <= j && g.last >= j) *u = g.label;
            if (g.last >= j + 1) *ur = g.label;
        }
    }
};

/* The labelling of one row: the rule's step where it may change something,
 * a fill where it cannot.  Writes the row's segments; answers false when the
 * table cannot grow or the labels run out. */
class RowLabeller {
public:
    RowLabeller(Grower<int32_t>* table, int32_t* label) : table_(table), label_(label) {}

    bool Label(const Run* runs, int32_t nRuns, const Segment* up, int32_t nUp, Segment* out, int32_t* nOut)
    {
        UpRow above(up, nUp);
        out_ = out;
        n_ = 0;
        for (int32_t r = 0; r < nRuns; ++r) {
            const int32_t e = runs[r].last;
            int32_t j = runs[r].first;
            int32_t m = 0;
            if (!Step(&above, j, 0, &m)) return false;
            for (++j; j <= e;) {
                const int32_t* t = table_->at;
                if (t[m] == m) {
                    const int32_t stop = QuietUntil(&above, j, e, m);
                    if (stop > j) {
                        Put(j, stop - 1, m);
                        j = stop;
                        continue;
                    }
                }
                if (!Step(&above, j, m, &m)) return false;
                ++j;
            }
        }
        *nOut = n_;
        return true;
    }

private:
    /* The rule at column j, left neighbour `left` (0 at a run's start):
     * neighbours left, up, up-left, up-right; the first enters with its own
     * label, later ones with their entries; only the neighbours' own entries
     * are lowered.  No neighbour: a fresh label. */
    bool Step(UpRow* above, int32_t j, int32_t left, int32_t* m)
    {
        int32_t ul, u, ur;
        above->Around(j, &ul, &u, &ur);
        int32_t nb[4];
        int n = 0;
        if (left != 0) nb[n++] = left;
        if (u != 0) nb[n++] = u;
        if (ul != 0) nb[n++] = ul;
        if (ur != 0) nb[n++] = ur;
        if (n == 0) {
            if (*label_ == INT32_MAX || !table_->Reserve((size_t)*label_ + 1)) return false;
            table_->at[*label_] = *label_;
            table_->size = (size_t)*label_ + 1;
            *m = (*label_)++;
        } else {
            int32_t* t = table_->at;
            int32_t v = nb[0];
            for (int q = 1; q < n; ++q)
                if (t[nb[q]] < v) v = t[nb[q]];
            for (int q = 0; q < n; ++q)
                if (t[nb[q]] > t[v]) t[nb[q]] = t[v];
            *m = v;
        }
        Put(j, j, *m);
        return true;
    }

    /* With the left neighbour at root m, the first column from j on whose
     * up neighbours include a label with an entry other than m (e + 1 when
     * none up to e): the pixels before it are the rule's no-ops. */
    int32_t QuietUntil(UpRow* above, int32_t j, int32_t e, int32_t m) const
    {
        above->Seek(j - 1);
        const int32_t* t = table_->at;
        for (int32_t q = above->k; q < above->n && above->seg[q].first - 1 <= e; ++q)
            if (t[above->seg[q].label] != m) return std::max(j, above->seg[q].first - 1);
        return e + 1;
    }

    /* Columns a..b get label m, joining the segment they continue. */
    void Put(int32_t a, int32_t b, int32_t m)
    {
        if (n_ > 0 && out_[n_ - 1].last == a - 1 && out_[n_ - 1].label == m) {
            out_[n_ - 1].last = b;
            return;
        }
        out_[n_++] = {a, b, m};
    }

    Grower<int32_t>* table_;
    int32_t* label_;
    Segment* out_ = nullptr;
    int32_t n_ = 0;
};

enum class Scan { kDone, kNotBinarised, kNoMemory };

/* What the scan leaves: the table and counter, the kept segments of rows
 * [0, keptRows) (row i: entries rowStart[i] ... rowStart[i + 1] - 1) and
 * the provisional labels of the later rows written into the plane. */
struct Provisional {
    Grower<int32_t> table;
    int32_t label = 2;
    Grower<Segment> kept;
    Grower<size_t> rowStart;
    int32_t keptRows = 0;

    void Clear()
    {
        table.Free();
        kept.Free();
        rowStart.Free();
        label = 2;
        keptRows = 0;
    }
};

/* Provisional labels 2, 3, ... in scan order, with the table entries that
 * link the labels that meet.  On failure the plane is as it was. */
Scan ProvisionalLabels(int32_t* plane, int32_t W, int32_t H, Provisional* p)
{
    const size_t keepAtMost = (size_t)W * (size_t)H / kPixelsPerKeptSegment;
    Grower<Segment> rows;
    Grower<Run> runs;
    if (!p->table.Reserve(2) || !p->rowStart.Reserve((size_t)H + 1) || !rows.Reserve(2 * (size_t)W) ||
        !runs.Reserve((size_t)(W + 1) / 2))
        return Scan::kNoMemory;
    p->table.at[0] = 0;
    p->table.at[1] = 1;
    p->table.size = 2;
    p->rowStart.at[0] = 0;
    bool keeping = true;
    Segment* up = rows.at;
    Segment* cur = rows.at + W;
    int32_t nUp = 0;
    RowLabeller labeller(&p->table, &p->label);
    Scan failure = Scan::kDone;
    int32_t i = 0;
    for (; i < H; ++i) {
        int32_t* row = plane + (size_t)i * W;
        int32_t nRuns = 0, nCur = 0;
        if (!RunsOf(row, W, runs.at, &nRuns)) {
            failure = Scan::kNotBinarised;
            break;
        }
        if (!labeller.Label(runs.at, nRuns, up, nUp, cur, &nCur)) {
            failure = Scan::kNoMemory;
            break;
        }
        /* A store that cannot grow only ends the keeping early. */
        const size_t kept = p->kept.size + (size_t)nCur;
        if (keeping) keeping = kept <= keepAtMost && p->kept.Reserve(kept, keepAtMost);
        if (keeping) {
            std::copy(cur, cur + nCur, p->kept.at + p->kept.size);
            p->kept.size = kept;
            p->rowStart.at[i + 1] = kept;
            p->keptRows = i + 1;
        } else {
            for (int32_t s = 0; s < nCur; ++s)
                Fill(row + cur[s].first, cur[s].last - cur[s].first + 1, cur[s].label);
        }
        std::swap(up, cur);
        nUp = nCur;
    }
    if (failure == Scan::kDone) return failure;
    /* Rows written so far held only 0 and 1. */
    for (int32_t r = p->keptRows; r < i; ++r) {
        int32_t* row = plane + (size_t)r * W;
        for (int32_t j = 0; j < W; ++j)
            if (row[j] != 0) row[j] = 1;
    }
    return failure;
}

/* Resolves every chain to its root and renumbers the roots 2, 3, ... in
 * increasing order in one pass: entries below t are already final.
 * Answers the number of areas. */
int32_t ResolveLabels(int32_t* table, int32_t labels)
{
    int32_t areas = 0;
    for (int32_t t = 2; t < labels; ++t) {
        if (table[t] == t) table[t] = 2 + areas++;
        else table[t] = table[table[t]];
    }
    return areas;
}

/* Columns a..b of row i take area v. */
void Widen(int32_t* row, int32_t i, int32_t a, int32_t b, int32_t v, AREA_RECT* rects)
{
    Fill(row + a, b - a + 1, v);
    AREA_RECT& e = rects[v - 2];
    if (a < e.cr.left) e.cr.left = a;
    if (b > e.cr.right) e.cr.right = b;
    if (i < e.cr.top) e.cr.top = i;
    if (i > e.cr.bottom) e.cr.bottom = i;
    e.number += b - a + 1;
}

/* Writes the final labels and the rectangle and pixel count of every area:
 * kept rows segment by segment, the others a run of equal provisional
 * labels at a time. */
void BuildAreaTable(int32_t* plane, int32_t W, int32_t H, const Provisional& p, AREA_RECT* rects, int32_t areas)
{
    for (int32_t a = 0; a < areas; ++a) {
        AREA_RECT& e = rects[a];
        e.cr.top = H;
        e.cr.bottom = -1;
        e.cr.left = W;
        e.cr.right = -1;
        e.width = 0;
        e.height = 0;
        e.number = 0;
    }
    const int32_t* table = p.table.at;
    for (int32_t i = 0; i < p.keptRows; ++i) {
        int32_t* row = plane + (size_t)i * W;
        for (size_t s = p.rowStart.at[i]; s < p.rowStart.at[i + 1]; ++s) {
            const Segment& g = p.kept.at[s];
            Widen(row, i, g.first, g.last, table[g.label], rects);
        }
    }
    for (int32_t i = p.keptRows; i < H; ++i) {
        int32_t* row = plane + (size_t)i * W;
        for (int32_t j = 0; j < W;) {
            while (j + 8 <= W && EightZeros(row + j)) j += 8;
            j = EndOfSame(row, j, W, 0);
            if (j == W) break;
            const int32_t v = row[j];
            const int32_t end = EndOfSame(row, j + 1, W, v);
            Widen(row, i, j, end - 1, table[v], rects);
            j = end;
        }
    }
}

} // namespace

/* A plane that an earlier labelling or classification has already written
 * is produced afresh, as when there is none: labels of the old areas would
 * otherwise pass through the new table and index past the new area table.
 * The scan itself finds such a plane, before it has changed it. */
int16_t RegionAnalyzer::LabelAreas()
{
    bool rebuilt = false;
    if (m_labData == nullptr) {
        const int16_t err = RegionAnalyzerStages::Run(*this, RegionAnalyzerStages::kSaturation, nullptr);
        if (err != eNoErr) return err;
        rebuilt = true;
    }
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;

    Provisional p;
    for (;;) {
        const Scan scan = ProvisionalLabels(m_labData, W, H, &p);
        if (scan == Scan::kDone) break;
        /* Binarisation leaves only 0 and 1. */
        if (scan == Scan::kNoMemory || rebuilt) return eMemFullErr;
        p.Clear();
        const int16_t err = RegionAnalyzerStages::Run(*this, RegionAnalyzerStages::kSaturation, nullptr);
        if (err != eNoErr) return err;
        rebuilt = true;
    }
    const int32_t areas = ResolveLabels(p.table.at, p.label);

    /* The type codes described the previous areas; their count is no longer
     * m_AreaNumber. */
    Release(m_labInfo);
    Release(m_AreaRct);
    m_AreaNumber = 0;
    m_AreaRct = AllocArray<AREA_RECT>((size_t)areas);
    if (m_AreaRct == nullptr) return eMemFullErr;
    m_AreaNumber = areas;
    BuildAreaTable(m_labData, W, H, p, m_AreaRct, areas);
    return eNoErr;
}
