/*
 * doc_angle.cpp
 *
 * The skew of a text page: the line direction from projections of the
 * reduced image (4 x 4 cells) at 17 turns, then the angle from the shifts
 * that best correlate the profiles of eight bands.  Reads m_labData; writes
 * m_smlData, m_ibWidth and m_ibHeight (released again) and the location
 * record.
 *
 * References: ref::Analyzer::DetectDocAngle, DetectLineDirection and
 * CalcRectAngle.  The plane is read once, into one bit per text pixel
 * (ObjectBits, internal.h); the reduced image, the text box and the band
 * profiles are counted from the bits, which give the same integer counts as
 * the pixels.  The projections turn the marked cells with the same double
 * operations in the same order, in a loop apart from the counting so that
 * it vectorises, and count into interleaved copies added up after.  The
 * correlation of two profiles at one shift is two straight dot products of
 * 16-bit counts, an integer sum whose order does not matter.
 */
#include "internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <vector>

namespace {

const double kPi = 3.14159265359;
const double kTenDegrees = 0.17453292519944444;

/* Document angle: cells of 4 x 4 pixels, 17 projections 5 degrees apart,
 * eight bands. */
const int32_t kDocCell = 4;
const int kProjections = 17;
const int kFirstProjectionDeg = -40;
const int kProjectionStepDeg = 5;
const int kBands = 8;
const int kRefShift = 4;    /* the fifth smallest shift is the reference */
const int kMinShifts = 4;   /* fewer shifts near the reference: no angle */
const int32_t kTextLabel = 1;

/* Profile counts fit 16 bits up to this band width. */
const int32_t kMaxShortCount = 32767;
/* The projections: counters per profile position, cells looked at in
 * groups. */
const size_t kCopies = 4;
const int32_t kCellGroup = 8;
/* Byte counters of the column profile are emptied after this many rows. */
const int32_t kByteLaneRows = 255;

/* Byte k of kSpread[x] is bit k of x. */
constexpr std::array<uint64_t, 256> SpreadTable()
{
    std::array<uint64_t, 256> t{};
    for (int x = 0; x < 256; ++x)
        for (int k = 0; k < 8; ++k)
            if ((x >> k) & 1) t[(size_t)x] |= uint64_t(1) << (8 * k);
    return t;
}
constexpr std::array<uint64_t, 256> kSpread = SpreadTable();

/* The bounding box of the set bits, in image coordinates; bottom < 0 when
 * there is none (the text pixels' box of ref::Analyzer::CalcRectAngle). */
PIXEL_RECT BoxOfBits(const ObjectBits& ob)
{
    PIXEL_RECT box = {INT32_MAX, -1, INT32_MAX, -1};
    for (int32_t i = 0; i < ob.rows; ++i) {
        int32_t first = 0, last = 0;
        if (!BitRowExtent(ob, i, &first, &last)) continue;
        box.top = std::min(box.top, ob.r0 + i);
        box.bottom = ob.r0 + i;
        box.left = std::min(box.left, first);
        box.right = std::max(box.right, last);
    }
    return box;
}

/* Type 0: count[i] = text pixels of column box.left + i in rows [from, to).
 * Each byte of bits is spread to eight byte counters at once, which are
 * emptied into the counts before they can reach 256. */
void ColumnProfile(const ObjectBits& ob, int32_t from, int32_t to, int32_t left, int32_t n, int32_t* count)
{
    const int32_t bit0 = left - ob.c0;
    const size_t w0 = (size_t)bit0 / 64, w1 = ((size_t)(bit0 + n - 1)) / 64 + 1;
    std::vector<uint64_t> lanes((w1 - w0) * 8, 0);
    std::vector<int32_t> sums((w1 - w0) * 64, 0);
    auto empty = [&]() {
        for (size_t q = 0; q < lanes.size(); ++q) {
            for (int k = 0; k < 8; ++k) sums[8 * q + (size_t)k] += (int32_t)((lanes[q] >> (8 * k)) & 0xFF);
            lanes[q] = 0;
        }
    };
    int32_t held = 0;
    for (int32_t i = from; i < to; ++i) {
        const uint64_t* row = ob.Row(i - ob.r0);
        for (size_t w = w0; w < w1; ++w) {
            const uint64_t x = row[w];
            if (x == 0) continue;
            uint64_t* lane = &lanes[(w - w0) * 8];
            for (int q = 0; q < 8; ++q) lane[q] += kSpread[(size_t)((x >> (8 * q)) & 0xFF)];
        }
        if (++held == kByteLaneRows) {
            empty();
            held = 0;
        }
    }
    if (held > 0) empty();
    const size_t skip = (size_t)bit0 - 64 * w0;
    std::copy(sums.begin() + (ptrdiff_t)skip, sums.begin() + (ptrdiff_t)(skip + (size_t)n), count);
}

/* Sum of a[i] * b[i] over n entries of at most `most`: int32 partial sums
 * over chunks short enough not to overflow, which vectorise as
 * multiply-adds of 16-bit pairs; an integer sum in any order. */
RA_CLONES int64_t DotShort(const int16_t* a, const int16_t* b, int32_t n, int32_t chunk)
{
    int64_t total = 0;
    for (int64_t i0 = 0; i0 < n; i0 += chunk) {
        const int32_t e = (int32_t)std::min<int64_t>(n, i0 + chunk);
        int32_t acc = 0;
        for (int32_t i = (int32_t)i0; i < e; ++i) acc += (int32_t)a[i] * (int32_t)b[i];
        total += acc;
    }
    return total;
}

int64_t DotWide(const int32_t* a, const int32_t* b, int32_t n)
{
    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i) total += (int64_t)a[i] * b[i];
    return total;
}

/* The shift s in [-beta, beta] whose correlation sum over i of
 * a[i] * b[(i - s) mod al] is largest, the first of equals
 * (ref::Analyzer::CalcRectAngle).  From idx0 = -s mod al the index runs
 * idx0 .. al - 1, then 0 .. idx0 - 1: two straight dot products. */
template <class T, class Dot>
int32_t BestShift(const T* a, const T* b, int32_t al, int32_t beta, Dot dot)
{
    int64_t max = -(int64_t)al * al;
    int32_t best = 0;
    for (int32_t s = -beta; s <= beta; ++s) {
        int64_t idx0 = ((int64_t)0 - s) % al;
        if (idx0 < 0) idx0 += al;
        const int32_t head = al - (int32_t)idx0;
        const int64_t tmp = dot(a, b + idx0, head) + dot(a + head, b, (int32_t)idx0);
        if (tmp > max) {
            max = tmp;
            best = s;
        }
    }
    return best;
}

/* ref::Analyzer::CalcRectAngle on the bits of rct's text pixels. */
int16_t RectAngleOfBits(const ObjectBits& ob, double* angle, const int16_t* type)
{
    const PIXEL_RECT box = BoxOfBits(ob);
    if (box.bottom < 0) {
        *angle = 0.0;
        return eNoErr;
    }
    const int32_t bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
    const int32_t al = *type == 0 ? bw : bh;
    const int32_t sl = *type == 0 ? bh / kBands : bw / kBands;

    /* Band k's profile is p[k * al ...]: type 0 counts the columns of its
     * rows, type 1 the rows of its columns. */
    std::vector<int32_t> p((size_t)kBands * al, 0);
    for (int k = 0; k < kBands && sl > 0; ++k) {
        int32_t* pk = p.data() + (size_t)k * al;
        if (*type == 0) {
            ColumnProfile(ob, box.top + k * sl, box.top + (k + 1) * sl, box.left, al, pk);
        } else if (*type == 1) {
            const int32_t from = box.left + k * sl - ob.c0;
            for (int32_t i = 0; i < al; ++i) pk[i] = CountBits(ob.Row(box.top + i - ob.r0), from, from + sl);
        }
    }

    const int32_t beta = tr(kPi * bw / 18);
    int32_t alpha[kBands - 1];
    if (sl <= kMaxShortCount) {
        /* Counts are at most sl, so chunk products of at most sl^2 stay
         * within int32. */
        const int64_t square = std::max<int64_t>(1, (int64_t)sl * sl);
        const int32_t chunk = (int32_t)std::max<int64_t>(1, INT32_MAX / square);
        std::vector<int16_t> q(p.size());
        for (size_t n = 0; n < p.size(); ++n) q[n] = (int16_t)p[n];
        auto dot = [chunk](const int16_t* a, const int16_t* b, int32_t n) { return DotShort(a, b, n, chunk); };
        for (int k = 0; k + 1 < kBands; ++k)
            alpha[k] = BestShift(q.data() + (size_t)k * al, q.data() + (size_t)(k + 1) * al, al, beta, dot);
    } else {
        for (int k = 0; k + 1 < kBands; ++k)
            alpha[k] = BestShift(p.data() + (size_t)k * al, p.data() + (size_t)(k + 1) * al, al, beta, DotWide);
    }

    std::sort(std::begin(alpha), std::end(alpha));
    const int32_t ref = alpha[kRefShift];
    const int32_t window = beta / 10;
    int64_t sum = 0;
    int32_t count = 0;
    for (int32_t sft : alpha)
        if (sft >= ref - window && sft <= ref + window) {
            sum += sft;
            ++count;
        }
    if (*type == 0) sum = -sum;

    double result = 0.0;
    if (count >= kMinShifts) {
        const double a = std::atan((double)sum / (double)((int64_t)count * sl));
        if (a >= -kTenDegrees && a <= kTenDegrees) result = a;
    }
    *angle = result;
    return eNoErr;
}

} // namespace

int16_t RegionAnalyzer::DetectDocAngle(IMG_LOCATION* info, PIXEL_RECT rct)
{
    if (m_labData == nullptr) return eMemFullErr;
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    double angle = 0.0;
    int16_t err = eNoErr;
    try {
        const ObjectBits text = ObjectBitsOf(m_labData, W, H, rct, kTextLabel);
        Release(m_smlData);
        m_smlData = NewCells(text, rct, kDocCell, W, H, &m_ibWidth, &m_ibHeight);
        if (m_smlData == nullptr) return eMemFullErr;
        /* Neither orientation: a tie of the projections measures no angle.
         * An empty reduced image measures none either; past that, the two
         * steps fail only when an allocation fails, and that is reported
         * rather than taken for a page without skew. */
        int16_t type = -1;
        if (m_ibWidth > 0 && m_ibHeight > 0) {
            err = DetectLineDirection(&type);
            if (err == eNoErr) err = RectAngleOfBits(text, &angle, &type);
        }
    } catch (...) {
        err = eMemFullErr;
    }
    Release(m_smlData);
    if (err != eNoErr) return err;
    if (angle == 0.0) {
        err = GetBoundRect(&rct);
        if (err != eNoErr) return err;
    }
    CalcLocation(info, rct, 0, angle);
    return eNoErr;
}

namespace {

/* The turned coordinates of the marked cells at one projection, x c - y s
 * and x s + y c truncated, as the projection computes them: the same
 * products, subtracted or added in the same order, so the same doubles;
 * apart from the counting so that they vectorise. */
RA_CLONES void TurnCells(const double* x, const double* y, size_t n, double c, double s, int32_t* u, int32_t* v)
{
    for (size_t k = 0; k < n; ++k) {
        u[k] = tr(x[k] * c - y[k] * s);
        v[k] = tr(x[k] * s + y[k] * c);
    }
}

} // namespace

int16_t RegionAnalyzer::DetectLineDirection(int16_t* type)
{
    const int32_t W = m_ibWidth, H = m_ibHeight;
    if (m_smlData == nullptr || W <= 0 || H <= 0) return eMemFullErr;
    const size_t cells = (size_t)W * H;
    size_t marked = 0;
    for (size_t n = 0; n < cells; ++n) marked += (size_t)(m_smlData[n] == 1);
    /* kCopies interleaved copies of each profile, added up after: cells in
     * a row often fall on one position, and one counter would make each
     * increment wait for the one before. */
    const size_t lw = (size_t)W * 4, lh = (size_t)H * 4;
    std::vector<int32_t> pw, ph, u, v;
    std::vector<double> cellX, cellY;
    try {
        pw.resize(lw * kCopies);
        ph.resize(lh * kCopies);
        /* The marked cells in row order; one entry to spare for the
         * writes ahead of the count. */
        cellX.resize(marked + 1);
        cellY.resize(marked + 1);
        u.resize(marked);
        v.resize(marked);
    } catch (...) {
        return eMemFullErr;
    }
    size_t m = 0;
    for (int32_t i = 0; i < H; ++i) {
        const BOOL* row = m_smlData + (size_t)i * W;
        for (int32_t j0 = 0; j0 < W; j0 += kCellGroup) {
            const int32_t e = std::min(W, j0 + kCellGroup);
            int32_t any = 0;
            for (int32_t j = j0; j < e; ++j) any |= (int32_t)(row[j] == 1);
            if (any == 0) continue;
            for (int32_t j = j0; j < e; ++j) {
                cellX[m] = j;
                cellY[m] = i;
                m += (size_t)(row[j] == 1);
            }
        }
    }

    int64_t ddw[kProjections], ddh[kProjections];
    for (int k = 0; k < kProjections; ++k) {
        const int deg = kFirstProjectionDeg + kProjectionStepDeg * k;
        const double theta = deg * kPi / 180;
        const double c = std::cos(theta), s = std::sin(theta);
        TurnCells(cellX.data(), cellY.data(), marked, c, s, u.data(), v.data());
        std::fill(pw.begin(), pw.end(), 0);
        std::fill(ph.begin(), ph.end(), 0);
        for (size_t n = 0; n < marked; ++n) {
            /* Positions beyond the profiles (very elongated images) are
             * skipped. */
            const size_t copy = n % kCopies;
            const int64_t pu = (int64_t)u[n] + 2 * (int64_t)W;
            const int64_t pv = (int64_t)v[n] + 2 * (int64_t)H;
            if (pu >= 0 && pu < (int64_t)lw) ++pw[copy * lw + (size_t)pu];
            if (pv >= 0 && pv < (int64_t)lh) ++ph[copy * lh + (size_t)pv];
        }
        for (size_t copy = 1; copy < kCopies; ++copy) {
            for (size_t n = 0; n < lw; ++n) pw[n] += pw[copy * lw + n];
            for (size_t n = 0; n < lh; ++n) ph[n] += ph[copy * lh + n];
        }
        ddw[k] = ddh[k] = 0;
        for (size_t n = 0; n + 1 < lw; ++n) ddw[k] += std::abs(pw[n + 1] - pw[n]);
        for (size_t n = 0; n + 1 < lh; ++n) ddh[k] += std::abs(ph[n + 1] - ph[n]);
    }
    const int64_t maxw = *std::max_element(ddw, ddw + kProjections);
    const int64_t maxh = *std::max_element(ddh, ddh + kProjections);
    const double nw = (double)maxw / W, nh = (double)maxh / H;
    if (nw > nh) *type = 0;
    else if (nw < nh) *type = 1;
    return eNoErr;
}

int16_t RegionAnalyzer::CalcRectAngle(PIXEL_RECT rct, double* angle, int16_t* type)
{
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    try {
        return RectAngleOfBits(ObjectBitsOf(m_labData, W, H, rct, kTextLabel), angle, type);
    } catch (...) {
        return eMemFullErr;
    }
}
