/*
 * orientation.cpp
 *
 * FindOrientationWith: the quarter turn that stands a page's text upright.
 * The data flows:
 *
 *   label plane/image -> ink rows (skew_ink.cpp) -> ink summed over blocks
 *                        down to the working resolution (ReducedInk)
 *   ink               -> per axis (lines along rows, along columns): strip
 *                        profiles over the angle window, the best angle
 *                        and how much of the profile is line peaks
 *                        (Modulation); the lines run along the peakier axis
 *   its strip profiles -> line boxes, each with its x-height band; a line
 *                        votes up when more ink lies above its band than
 *                        below (Votes)
 *   votes             -> the turn and its confidence
 *
 * Strips keep the columns of a page and a residual angle from blurring
 * the line boxes into each other.
 */
#include "refine/orientation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/units.h"
#include "refine/refine_internal.h"
#include "refine/skew_internal.h"

namespace refine {
namespace orientation {

namespace {

/* An inked block: its row, its column and its ink. */
struct Block {
    int32_t row, x;
    uint16_t count;
};

/* Ink counts over f x f blocks of the image, only where there is ink, row
 * by row: a page is mostly paper, and a dense plane of counts at 300 dpi
 * (f = 1) cost more to clear, fill and turn than the angle sweeps. */
class ReducedInk : public skew::InkRows {
public:
    ReducedInk(int32_t w, int32_t h, int32_t f) : f_(f), w_(w / f), h_(h / f), acc_(f > 1 ? (size_t)w_ : 0, 0) {}
    void AddRow(int32_t y, const uint8_t* ink, int32_t from, int32_t to) override
    {
        const int32_t ry = y / f_;
        if (ry >= h_) return;
        if (f_ == 1) {
            ForInk(ink, from, to, [&](int32_t x) { blocks_.push_back(Block{ry, x, 1}); });
            return;
        }
        if (ry != accRow_) FlushAcc(), accRow_ = ry;
        ForInk(ink, from, std::min(to, w_ * f_), [&](int32_t x) { ++acc_[(size_t)(x / f_)]; });
    }
    int32_t W() const { return w_; }
    int32_t H() const { return h_; }
    /* By row, then column. */
    const std::vector<Block>& Blocks()
    {
        FlushAcc();
        return blocks_;
    }
    /* The blocks turned a quarter clockwise: row v holds column v, bottom
     * up (by row, then column, as Blocks). */
    std::vector<Block> Turned()
    {
        FlushAcc();
        std::vector<size_t> start((size_t)w_ + 1, 0);
        for (const Block& b : blocks_) ++start[(size_t)b.x + 1];
        for (int32_t x = 0; x < w_; ++x) start[(size_t)x + 1] += start[(size_t)x];
        std::vector<Block> t(blocks_.size());
        for (size_t i = blocks_.size(); i-- > 0;) {
            const Block& b = blocks_[i];
            t[start[(size_t)b.x]++] = Block{b.x, h_ - 1 - b.row, b.count};
        }
        return t;
    }

private:
    /* Calls f for each inked x; ink is sparse, so eight bytes at a time. */
    template <class F>
    static void ForInk(const uint8_t* ink, int32_t from, int32_t to, F&& f)
    {
        int32_t x = from;
        for (; x + 8 <= to; x += 8) {
            uint64_t word;
            std::memcpy(&word, ink + x, 8);
            if (word == 0) continue;
            for (int32_t i = x; i < x + 8; ++i)
                if (ink[i]) f(i);
        }
        for (; x < to; ++x)
            if (ink[x]) f(x);
    }
    void FlushAcc()
    {
        if (accRow_ < 0) return;
        for (int32_t x = 0; x < w_; ++x)
            if (acc_[(size_t)x]) blocks_.push_back(Block{accRow_, x, acc_[(size_t)x]}), acc_[(size_t)x] = 0;
        accRow_ = -1;
    }

    int32_t f_, w_, h_;
    std::vector<Block> blocks_;
    std::vector<uint16_t> acc_; /* the row being summed when f > 1 */
    int32_t accRow_ = -1;
};

/* An inked block in the frame of one axis: lines run along x'. */
struct Point {
    float dx;    /* x' from its strip's centre */
    float y;     /* y' plus the room above */
    float ink;
    int32_t strip;
};

/* The ink of one axis and its strip profiles. */
struct Axis {
    std::vector<Point> points;
    int32_t strips = 0, length = 0;
    std::vector<float> profile; /* strips x length */
    double deg = 0.0, modulation = 0.0;
    double ink = 0.0; /* the points' ink, a whole number */

    /* Every stride-th point only: the coarse sweep needs the peak, not its height. */
    void Project(double angleDeg, size_t stride = 1)
    {
        profile.assign((size_t)strips * (size_t)length, 0.0f);
        const float t = Tan(angleDeg);
        for (size_t i = 0; i < points.size(); i += stride) {
            const Point& p = points[i];
            profile[(size_t)p.strip * (size_t)length + Bin(p, t)] += p.ink;
        }
    }
    double Score() const
    {
        double s = 0.0;
        for (float v : profile) s += (double)v * v;
        return s;
    }
    /* Project then Score, for the sweeps.  Ink counts are whole numbers:
     * below 2^24 of them every float sum of the profiles and every double
     * sum of their squares is exact, so the same score comes from integers
     * in any order.  The points are grouped by strip in arrays of their
     * own, the coarse sweep's every stride-th point kept apart, so that a
     * sweep reads less and its bins come four at a time. */
    double SweepScore(double angleDeg, size_t stride)
    {
        if (!(ink < 16777216.0)) {
            Project(angleDeg, stride);
            return Score();
        }
        const Packed& set = Pack(stride);
        const float t = Tan(angleDeg);
        const size_t n = (size_t)length;
        counts_.resize(4 * n);
        uint64_t sum = 0;
        int32_t bins[kChunk];
        for (int32_t k = 0; k < strips; ++k) {
            const size_t i0 = set.from[(size_t)k], i1 = set.from[(size_t)k + 1];
            if (i0 == i1) continue;
            std::fill(counts_.begin(), counts_.end(), 0u);
            /* four copies of the strip's profile, the points dealt in turn:
             * a line's points fall in one bin, and one copy would chain them */
            uint32_t* c[4] = {counts_.data(), counts_.data() + n, counts_.data() + 2 * n, counts_.data() + 3 * n};
            for (size_t c0 = i0; c0 < i1; c0 += kChunk) {
                const size_t m = std::min(kChunk, i1 - c0);
                Bins(&set.y[c0], &set.dx[c0], m, t, bins);
                const uint32_t* inkOf = &set.ink[c0];
                for (size_t i = 0; i < m; ++i) c[i & 3][bins[i]] += inkOf[i];
            }
            for (size_t b = 0; b < n; ++b) {
                const uint64_t v = (uint64_t)c[0][b] + c[1][b] + c[2][b] + c[3][b];
                sum += v * v;
            }
        }
        return (double)sum;
    }
    const float* Strip(int32_t k) const { return &profile[(size_t)k * (size_t)length]; }

private:
    static constexpr size_t kChunk = 256;
    struct Packed {
        std::vector<float> dx, y;
        std::vector<uint32_t> ink;
        std::vector<size_t> from; /* per strip, and the end */
        size_t stride = 0;
    };
    static float Tan(double angleDeg) { return (float)std::tan(ra::DegToRad(angleDeg)); }
    size_t Bin(const Point& p, float t) const
    {
        const int32_t bin = (int32_t)(p.y - p.dx * t);
        return (size_t)std::clamp(bin, 0, length - 1);
    }
    /* Bin for m points, the same float steps four lanes at a time. */
    void Bins(const float* y, const float* dx, size_t m, float t, int32_t* out) const
    {
        size_t i = 0;
#if defined(__SSE2__)
        const __m128 tt = _mm_set1_ps(t);
        const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(length - 1);
        for (; i + 4 <= m; i += 4) {
            __m128i b = _mm_cvttps_epi32(_mm_sub_ps(_mm_loadu_ps(y + i), _mm_mul_ps(_mm_loadu_ps(dx + i), tt)));
            b = _mm_andnot_si128(_mm_cmpgt_epi32(zero, b), b);        /* below 0: 0 */
            const __m128i over = _mm_cmpgt_epi32(b, top);              /* above the top: the top */
            b = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), b);
        }
#endif
        for (; i < m; ++i) out[i] = std::clamp((int32_t)(y[i] - dx[i] * t), 0, length - 1);
    }
    /* Every stride-th point, grouped by strip in their order. */
    const Packed& Pack(size_t stride)
    {
        Packed& set = packed_[stride == 1 ? 0 : 1];
        if (set.stride == stride) return set;
        set.stride = stride;
        set.from.assign((size_t)strips + 1, 0);
        for (size_t i = 0; i < points.size(); i += stride) ++set.from[(size_t)points[i].strip + 1];
        for (int32_t k = 0; k < strips; ++k) set.from[(size_t)k + 1] += set.from[(size_t)k];
        const size_t count = set.from[(size_t)strips];
        set.dx.resize(count), set.y.resize(count), set.ink.resize(count);
        std::vector<size_t> next(set.from.begin(), set.from.end() - 1);
        for (size_t i = 0; i < points.size(); i += stride) {
            const Point& p = points[i];
            const size_t j = next[(size_t)p.strip]++;
            set.dx[j] = p.dx, set.y[j] = p.y, set.ink[j] = (uint32_t)p.ink;
        }
        return set;
    }
    Packed packed_[2]; /* every point, and the coarse sweep's */
    std::vector<uint32_t> counts_; /* SweepScore's */
};

/* Inked blocks next to each other along a line become one point at their
 * ink's centre: four blocks spread over less than one bin within the
 * window (4 tan 12 deg = 0.85), and the sweeps visit a third as many. */
const int32_t kRun = 4;

/* The lines along the rows of ink: x' = x, y' = y (for the other axis,
 * ink is the page turned a quarter clockwise); along and across are the
 * blocks' extent in x' and y'. */
Axis MakeAxis(const std::vector<Block>& ink, int32_t along, int32_t across, int32_t strip, double windowDeg)
{
    Axis a;
    a.strips = std::max(1, (along + strip - 1) / strip);
    const int32_t room = (int32_t)std::ceil(strip / 2.0 * std::tan(ra::DegToRad(windowDeg + 1.0))) + 2;
    a.length = across + 2 * room;
    double sum = 0.0, moment = 0.0;
    int32_t run = 0, strip0 = 0, yp = -1, last = -2;
    auto flush = [&] {
        if (sum > 0.0) {
            const double centre = (double)strip0 * strip + 0.5 * std::min(strip, along - strip0 * strip);
            a.points.push_back(
                Point{(float)(moment / sum + 0.5 - centre), (float)(yp + room + 0.5), (float)sum, strip0});
            a.ink += sum;
        }
        sum = moment = 0.0;
        run = 0;
    };
    std::vector<int32_t> stripOf((size_t)along); /* no division a block */
    for (int32_t x = 0; x < along; ++x) stripOf[(size_t)x] = x / strip;
    for (const Block& b : ink) {
        const int32_t xp = b.x, s = stripOf[(size_t)xp];
        if (b.row != yp || xp != last + 1 || s != strip0 || run == kRun) flush();
        yp = b.row;
        last = xp;
        strip0 = s;
        sum += b.count;
        moment += (double)b.count * xp;
        ++run;
    }
    flush();
    return a;
}

/* The best angle: a coarse sweep over the window, then a fine one around
 * its peak; leaves the profiles at that angle. */
void BestAngle(Axis* a, const OrientationTunables& tun)
{
    double best = -1.0, bestDeg = 0.0;
    auto sweep = [&](double from, double to, double step, size_t stride) {
        best = -1.0;
        for (double d = from; d <= to + 1e-9; d += step) {
            const double s = a->SweepScore(d, stride);
            if (s > best) best = s, bestDeg = d;
        }
    };
    sweep(-tun.windowDeg, tun.windowDeg, tun.coarseStepDeg, 4);
    const double coarse = bestDeg;
    sweep(coarse - tun.coarseStepDeg, coarse + tun.coarseStepDeg, tun.fineStepDeg, 1);
    const double fine = bestDeg;
    sweep(fine - tun.fineStepDeg, fine + tun.fineStepDeg, tun.fineStepDeg / 5, 1);
    a->deg = bestDeg;
    a->Project(bestDeg);
}

/* The share of the profiles' energy that smoothing over about a line
 * pitch takes away: near 1 for sharp line peaks, near 0 for flat ink. */
double Modulation(const Axis& a, int32_t k)
{
    double raw = 0.0, smooth = 0.0;
    const int32_t r = std::max(1, k / 2);
    std::vector<double> sum((size_t)a.length + 1);
    for (int32_t s = 0; s < a.strips; ++s) {
        const float* p = a.Strip(s);
        sum[0] = 0.0;
        for (int32_t i = 0; i < a.length; ++i) sum[(size_t)i + 1] = sum[(size_t)i] + p[i], raw += (double)p[i] * p[i];
        for (int32_t i = 0; i < a.length; ++i) {
            const int32_t lo = std::max(0, i - r), hi = std::min(a.length, i + r + 1);
            const double m = (sum[(size_t)hi] - sum[(size_t)lo]) / (2 * r + 1);
            smooth += m * m;
        }
    }
    return raw > 0.0 ? 1.0 - smooth / raw : 0.0;
}

struct LineBox {
    int32_t height, band;
    double above, below;
};

/* Runs of a strip's profile over its floor, each with its x-height band. */
void LineBoxes(const float* p, int32_t n, const OrientationTunables& tun, double minFill, std::vector<LineBox>* out)
{
    const float peak = *std::max_element(p, p + n);
    if (!(peak > 0.0f)) return;
    const float floor = (float)(tun.lineFloor * peak);
    for (int32_t i = 0; i < n;) {
        if (p[i] <= floor) {
            ++i;
            continue;
        }
        int32_t end = i;
        while (end < n && p[end] > floor) ++end;
        const float top = *std::max_element(p + i, p + end);
        if (top >= minFill) {
            const float band = (float)(tun.bandShare * top);
            int32_t t = i, b = end - 1;
            while (p[t] < band) ++t;
            while (p[b] < band) --b;
            LineBox box{end - i, b - t + 1, 0.0, 0.0};
            for (int32_t k = i; k < t; ++k) box.above += p[k];
            for (int32_t k = b + 1; k < end; ++k) box.below += p[k];
            out->push_back(box);
        }
        i = end;
    }
}

/* Votes of the line boxes that look like text lines: up when more ink
 * rises above the band than falls below it. */
void Votes(const Axis& a, double fullRow, double pxPerMm, const OrientationTunables& tun, int32_t* up, int32_t* down)
{
    std::vector<LineBox> boxes;
    for (int32_t s = 0; s < a.strips; ++s) LineBoxes(a.Strip(s), a.length, tun, tun.minPeakFill * fullRow, &boxes);
    std::vector<int32_t> heights;
    const double minH = tun.minLineMm * pxPerMm;
    for (const LineBox& b : boxes)
        if (b.height >= minH) heights.push_back(b.height);
    *up = *down = 0;
    if (heights.empty()) return;
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const double median = heights[heights.size() / 2];
    for (const LineBox& b : boxes) {
        const double share = (double)b.band / b.height;
        if (b.height < minH || b.height > tun.maxLineRatio * median || share < tun.minBandRatio ||
            share > tun.maxBandRatio || !(b.above + b.below > 0.0))
            continue;
        const double s = (b.above - b.below) / (b.above + b.below);
        if (s > tun.voteFloor) ++*up;
        else if (s < -tun.voteFloor) ++*down;
    }
}

bool Usable(const OrientationTunables& tun)
{
    OrientationTunables copy = tun; /* the binding reads through a non-const pointer */
    return ra::CheckTunables(BindTunables(&copy), nullptr) == ra::TunableStatus::ok;
}

int16_t Find(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
             const std::vector<RF_RECT>& leaveOut, const SkewTunables& skewTun, const OrientationTunables& tun,
             ra::Trace trace, Orientation* out)
{
    SkewTunables skewCopy = skewTun;
    if (out == nullptr || !Usable(tun) || CheckImage(doc) != rfNoErr ||
        ra::CheckTunables(BindTunables(&skewCopy), nullptr) != ra::TunableStatus::ok)
        return rfParameterErr;
    const int16_t checked = CheckAnalysis(doc, analyzer);
    if (checked != rfNoErr) return checked;
    int32_t labelBytes = 0;
    const int32_t* labels = analyzer.GetLabelData(&labelBytes);

    const int32_t w = doc.ImageW, h = doc.ImageH, dpi = doc.ImgResolution;
    const int32_t f = std::max(1, (int32_t)std::floor(dpi / tun.workDpi));
    const double pxPerMm = (double)dpi / f / ra::kMmPerInch;
    ReducedInk ink(w, h, f);
    const skew::Frame frame = skew::InnerFrame(w, h, dpi, skewTun);
    /* a drawing's labels and tables lie in its large areas */
    if (result.ImgType == itPhoto || result.ImgType == itDraw) {
        std::vector<skew::Hole> holes;
        const double margin = skewTun.photoMarginMm / ra::kMmPerInch * dpi;
        for (const RF_RECT& r : leaveOut) holes.push_back(skew::HoleOf(r.cx, r.cy, r.w, r.h, r.theta, margin));
        skew::OwnInk(doc, labels, frame, holes, skewTun, &ink);
    } else {
        skew::LabelInk(labels, w, frame, &ink);
    }

    Orientation o;
    if (ink.W() < 1 || ink.H() < 1) {  // an image narrower than one block holds no line
        *out = o;
        return rfNoErr;
    }
    const int32_t strip = std::max(8, (int32_t)std::lround(tun.stripMm * pxPerMm));
    Axis axes[2] = {MakeAxis(ink.Blocks(), ink.W(), ink.H(), strip, tun.windowDeg),
                    MakeAxis(ink.Turned(), ink.H(), ink.W(), strip, tun.windowDeg)};
    const double inkMm2 = [&] {
        double s = 0.0;
        for (const Point& p : axes[0].points) s += p.ink;
        return s / (pxPerMm * f) / (pxPerMm * f);
    }();
    if (!axes[0].points.empty()) {
        const int32_t k = std::max(3, (int32_t)std::lround(tun.smoothMm * pxPerMm));
        for (int i = 0; i < 2; ++i) {
            BestAngle(&axes[i], tun);
            axes[i].modulation = Modulation(axes[i], k);
            o.modulation[i] = axes[i].modulation;
        }
        const int line = axes[1].modulation > axes[0].modulation ? 1 : 0;
        const double margin = axes[line].modulation - axes[1 - line].modulation;
        const double axisFactor = std::min(1.0, margin / (2.0 * tun.lineAxisMargin));
        int32_t up = 0, down = 0;
        Votes(axes[line], (double)strip * f * f, pxPerMm, tun, &up, &down);
        o.votes = up + down;
        o.agree = std::max(up, down);
        o.deg = (line == 0 ? 0 : 90) + (up >= down ? 0 : 180);
        o.lineDeg = axes[line].deg;
        const double z = o.votes > 0 ? (2.0 * o.agree - o.votes) / std::sqrt((double)o.votes) : 0.0;
        o.confidence = std::clamp(axisFactor, 0.0, 1.0) * std::min(1.0, z / tun.fullZ);
        o.certain = o.confidence >= tun.minConfidence;
        o.reason = o.certain                                              ? OrientationReason::found
                   : margin < tun.lineAxisMargin                          ? OrientationReason::no_line_axis
                   : std::sqrt((double)o.votes) < tun.minConfidence * tun.fullZ ? OrientationReason::too_few_lines
                                                                          : OrientationReason::votes_split;
    }
    if (trace)
        trace.Event("orientation", o.reason, -1,
                    {{"deg", (double)o.deg}, {"confidence", o.confidence}, {"certain", o.certain ? 1.0 : 0.0},
                     {"modulation_rows", o.modulation[0]}, {"modulation_columns", o.modulation[1]},
                     {"votes", (double)o.votes}, {"agree", (double)o.agree}, {"line_deg", o.lineDeg},
                     {"ink_mm2", inkMm2}});
    *out = o;
    return rfNoErr;
}

}  // namespace
}  // namespace orientation

int16_t FindOrientationWith(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                            const std::vector<RF_RECT>& leaveOut, const SkewTunables& skew,
                            const OrientationTunables& tun, ra::Trace trace, Orientation* out)
{
    try {
        return orientation::Find(doc, analyzer, result, leaveOut, skew, tun, trace, out);
    } catch (const std::bad_alloc&) {
        return rfMemFullErr;
    }
}

}  // namespace refine
