// Reference: the bounding rectangle and location query, the area angle
// search, the location computation and the document angle, each written
// as the rule reads.  The turned box is gathered over every object pixel.
#include "reference_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace ref {

namespace {

const double kPi = 3.14159265359;
const double kFiveDegrees = 0.08726646259972222;
const double kTenDegrees = 0.17453292519944444;
const double kFortyFiveDegrees = 0.7853981633975;
const int32_t kAreaCell = 6;
const int32_t kDocCell = 4;
const double kTrimAngle = 0.01;
const int kProjections = 17;
const int kBands = 8;

int32_t tr(double x) { return (int32_t)x; }

// Width of the band of edge-only pixels at each end of one trimming
// histogram, or -1.  A histogram of one bin has no neighbour to copy its
// last difference from; it is taken as 0, as the library does.
void BandWidths(const std::vector<int32_t>& hist, int32_t pitch[2])
{
    const int32_t n = (int32_t)hist.size();
    std::vector<int32_t> d((size_t)n, 0);
    for (int32_t b = 0; b <= n - 2; ++b) d[(size_t)b] = hist[(size_t)b] - hist[(size_t)b + 1];
    if (n >= 2) d[(size_t)n - 1] = d[(size_t)n - 2];
    const int32_t th = n / 8;

    int32_t peek[2][2] = {{-1, -1}, {-1, -1}};
    for (int32_t b = 0; b < n; ++b) {
        if (peek[0][0] == -1) {
            if (hist[(size_t)b] > 0) peek[0][0] = b;
        } else if (d[(size_t)b] > th) {
            peek[0][1] = b;
            break;
        }
    }
    for (int32_t b = n - 1; b >= 0; --b) {
        if (peek[1][0] == -1) {
            if (hist[(size_t)b] > 0) peek[1][0] = b;
        } else if (d[(size_t)b] < -th) {
            peek[1][1] = b;
            break;
        }
    }
    pitch[0] = (peek[0][0] == -1 || peek[0][1] == -1) ? -1 : peek[0][1] - peek[0][0];
    pitch[1] = (peek[1][0] == -1 || peek[1][1] == -1) ? -1 : peek[1][0] - peek[1][1];
}

// The extremes of the turned coordinates u = x c - y s, v = x s + y c of
// the points added, and the area of their upright box.
struct TurnedExtent {
    double minU, minV, maxU = -1.0, maxV = -1.0;
    TurnedExtent(double startU, double startV) : minU(startU), minV(startV) {}
    void Add(double x, double y, double c, double s)
    {
        const double u = x * c - y * s, v = x * s + y * c;
        if (u < minU) minU = u;
        if (u > maxU) maxU = u;
        if (v < minV) minV = v;
        if (v > maxV) maxV = v;
    }
    double Area() const { return (maxU - minU) * (maxV - minV); }
};

}  // namespace

bool Analyzer::IsObject(int32_t row, int32_t col, int32_t label) const
{
    const int32_t v = lab_[Index(row, col)];
    return label != 0 ? v == label : v != 0;
}

// ---------------------------------------------------- bounding rectangle

// Without a label plane the library answers eMemFullErr, and it clips a
// rectangle that reaches outside the image; the reference does the same.
int16_t Analyzer::GetBoundRect(PIXEL_RECT* rect)
{
    if (lab_.empty()) return eMemFullErr;
    useEdge_ = false;
    const int32_t top = std::max(rect->top, 0), bottom = std::min(rect->bottom, H_ - 1);
    const int32_t left = std::max(rect->left, 0), right = std::min(rect->right, W_ - 1);
    // The first row (or column) from `from` in steps of `step` that holds a
    // marked pixel of the clipped rectangle; `none` when no line does.
    auto firstLine = [&](bool rows, int32_t from, int32_t step, int32_t none) {
        const int32_t to = rows ? (step > 0 ? bottom : top) : (step > 0 ? right : left);
        for (int32_t a = from; step > 0 ? a <= to : a >= to; a += step)
            for (int32_t b = rows ? left : top; b <= (rows ? right : bottom); ++b)
                if (lab_[rows ? Index(a, b) : Index(b, a)] != 0) return a;
        return none;
    };
    PIXEL_RECT rct = *rect;
    rct.top = firstLine(true, top, 1, rct.top);
    rct.bottom = firstLine(true, bottom, -1, rct.bottom);
    rct.left = firstLine(false, left, 1, rct.left);
    rct.right = firstLine(false, right, -1, rct.right);
    *rect = rct;
    return eNoErr;
}

// An entry beyond the table is refused, as the library does.
int16_t Analyzer::GetLocation(int16_t entry, IMG_LOCATION* out) const
{
    if (loc_.empty() || entry < 0 || entry >= (int32_t)loc_.size()) return eInVaildImgLabel;
    const IMG_LOCATION& e = loc_[(size_t)entry];
    out->topPoint = e.topPoint;
    out->leftPoint = e.leftPoint;
    out->locateW = e.locateW;
    out->locateH = e.locateH;
    out->actImgW = e.actImgW;
    out->actImgH = e.actImgH;
    out->xTangent = e.xTangent;
    out->yTangent = e.yTangent;
    out->theta = e.theta;
    return eNoErr;
}

// ------------------------------------------------------ area angle search

// A cell is marked when at least half of its counted pixels belong to the
// object; the rectangle's last row and column are never counted.
int16_t Analyzer::MakeSmlData(PIXEL_RECT rct, int32_t label, int32_t block)
{
    const int32_t rw = rct.right - rct.left + 1, rh = rct.bottom - rct.top + 1;
    ibWidth_ = rw / block + (rw % block != 0 ? 1 : 0);
    ibHeight_ = rh / block + (rh % block != 0 ? 1 : 0);
    sml_.assign((size_t)ibWidth_ * ibHeight_, 0);
    for (int32_t ci = 0; ci < ibHeight_; ++ci)
        for (int32_t cj = 0; cj < ibWidth_; ++cj) {
            int32_t number = 0, count = 0;
            for (int32_t s = 0; s < block; ++s)
                for (int32_t t = 0; t < block; ++t) {
                    const int32_t row = rct.top + ci * block + s, col = rct.left + cj * block + t;
                    if (!(row < rct.bottom && col < rct.right)) continue;
                    number += 1;
                    if (IsObject(row, col, label)) count += 1;
                }
            const bool marked = number != 0 && !((double)count / number < 0.5);
            sml_[(size_t)ci * ibWidth_ + cj] = marked ? 1 : 0;
        }
    return eNoErr;
}

double Analyzer::CalcSmlRotatedSize(double theta) const
{
    if (theta == 0.0) return (double)ibWidth_ * (double)ibHeight_;
    const double c = std::cos(theta), s = std::sin(theta);
    TurnedExtent e(ibWidth_, ibHeight_);
    for (int32_t i = 0; i < ibHeight_; ++i)
        for (int32_t j = 0; j < ibWidth_; ++j)
            if (sml_[(size_t)i * ibWidth_ + j] == 1) e.Add(j, i, c, s);
    return e.Area();
}

double Analyzer::CalcRotatedSize(PIXEL_RECT rct, int32_t label, double theta) const
{
    if (theta == 0.0)
        return (double)(rct.right - rct.left + 1) * (double)(rct.bottom - rct.top + 1);
    const double c = std::cos(theta), s = std::sin(theta);
    TurnedExtent e(W_, H_);
    for (int32_t i = rct.top; i <= rct.bottom; ++i)
        for (int32_t j = rct.left; j <= rct.right; ++j)
            if (IsObject(i, j, label)) e.Add(j - rct.left, i - rct.top, c, s);
    return e.Area();
}

// The skew of an area: the turn at which its upright box is smallest,
// coarse on the reduced image, then medium and fine on the pixels.
int16_t Analyzer::DetectAreaAngle(IMG_LOCATION* info, PIXEL_RECT rct, int32_t label)
{
    const int16_t err = MakeSmlData(rct, label, kAreaCell);
    if (err != eNoErr) return err;
    double angle = 0.0, k = 0.0;
    Range range;
    if (CoarseRange(&k, &range)) {
        range = MediumRange(rct, label, k, range);
        angle = FineAngle(rct, label, k, range);
    }
    sml_.clear();
    CalcLocation(info, rct, label, angle);
    return eNoErr;
}

// The range a scan leaves when the box stopped shrinking at magnitude i:
// the step before i, or the two steps before it when i is even worse than
// two steps back.
Analyzer::Range Analyzer::RangeBeforeStop(double i, double step, bool worseThanTwoBack)
{
    if (worseThanTwoBack) return {i - 2 * step, i - step};
    return {i - step, i};
}

// Coarse stage on the reduced image: the direction k and the range of
// magnitudes for the pixels.  False when the two first probes tie, which
// ends the search at angle 0.
bool Analyzer::CoarseRange(double* k, Range* range) const
{
    double pitch1 = 3 * std::atan(1.0 / ibWidth_);
    if (pitch1 < kFiveDegrees) pitch1 = kFiveDegrees;
    double s0 = (double)ibWidth_ * (double)ibHeight_;
    double s1 = CalcSmlRotatedSize(-pitch1);
    double s2 = CalcSmlRotatedSize(pitch1);
    if (s1 == s2) return false;
    *k = s1 < s2 ? -1.0 : 1.0;
    if (s1 > s0 && s2 > s0) {
        *range = {0.0, pitch1};
        return true;
    }
    if (s2 < s1) s1 = s2;
    // The end stays pitch1 when the scan measures nothing, the library's
    // choice.
    *range = {pitch1, pitch1};
    // Multiples of the step, so that 45 degrees itself is reached.
    for (int n = 2; n * pitch1 <= kFortyFiveDegrees; ++n) {
        const double i = n * pitch1;
        range->ea = i;
        s2 = CalcSmlRotatedSize(*k * i);
        if (s2 < s1) {
            s0 = s1;
            s1 = s2;
            continue;
        }
        *range = RangeBeforeStop(i, pitch1, s2 > s0);
        break;
    }
    return true;
}

// Medium stage on the pixels, in steps of the reduced image's angular
// resolution, for as long as every step shrinks the box.
Analyzer::Range Analyzer::MediumRange(PIXEL_RECT rct, int32_t label, double k, Range range) const
{
    const double m = std::atan(1.0 / ibWidth_);
    double s0 = CalcRotatedSize(rct, label, k * (range.ba - m));
    double s1 = CalcRotatedSize(rct, label, k * range.ba);
    for (int n = 1;; ++n) {
        const double i = range.ba + n * m;
        const double s2 = CalcRotatedSize(rct, label, k * i);
        if (s2 < s1) {
            s0 = s1;
            s1 = s2;
            continue;
        }
        return RangeBeforeStop(i, m, s2 > s0);
    }
}

// Fine stage on the pixels, in steps of the full image's angular
// resolution, up to one step past the medium range.
double Analyzer::FineAngle(PIXEL_RECT rct, int32_t label, double k, Range range) const
{
    const double f = std::atan(1.0 / (rct.right - rct.left));
    double angle = k * range.ba;
    double s0 = CalcRotatedSize(rct, label, angle);
    for (int n = 1; range.ba + n * f <= range.ea + f; ++n) {
        const double i = range.ba + n * f;
        const double s1 = CalcRotatedSize(rct, label, k * i);
        if (!(s1 < s0)) break;
        s0 = s1;
        angle = k * i;
    }
    return angle;
}

// ---------------------------------------------------- location computation

void Analyzer::CalcLocation(IMG_LOCATION* info, PIXEL_RECT rct, int32_t label, double theta) const
{
    info->theta = theta;
    // Trimming consults the second plane, which the end of the second pass
    // has released.
    const bool trim = reLab_ != 0 && !plus_.empty();
    TrimHistograms hist = TrimHistogramsFor(rct, theta);
    TurnedBox box = GatherTurnedBox(rct, label, theta, trim ? &hist : nullptr);
    if (trim) TrimTurnedBox(&box, hist, rct, info->theta);
    PlaceCorners(info, box, rct, theta);
    AdjustLocation(info);
    info->actImgW = tr(box.max_x) - tr(box.min_x + 1);
    info->actImgH = tr(box.max_y) - tr(box.min_y + 1);
    info->theta = -theta;
}

// Empty histograms per whole u and whole v over the range that the size of
// rct allows at this angle.
Analyzer::TrimHistograms Analyzer::TrimHistogramsFor(PIXEL_RECT rct, double theta)
{
    const int32_t ow = rct.right - rct.left + 1, oh = rct.bottom - rct.top + 1;
    const double c = std::cos(theta), s = std::sin(theta);
    int32_t u_max, v_max;
    TrimHistograms h;
    if (theta > 0) {
        u_max = tr(ow * c);
        h.u_min = tr(-oh * s);
        v_max = tr(ow * s + oh * c);
        h.v_min = 0;
    } else {
        u_max = tr(ow * c - oh * s);
        h.u_min = 0;
        v_max = tr(oh * c);
        h.v_min = tr(ow * s);
    }
    h.u.assign((size_t)std::max(u_max - h.u_min + 1, 0), 0);
    h.v.assign((size_t)std::max(v_max - h.v_min + 1, 0), 0);
    return h;
}

// The range of u and v over the object's pixels; with histograms, the
// object's pixels that are 0 in the second plane are counted per whole u
// and v.
Analyzer::TurnedBox Analyzer::GatherTurnedBox(PIXEL_RECT rct, int32_t label, double theta,
                                              TrimHistograms* hist) const
{
    const double c = std::cos(theta), s = std::sin(theta);
    TurnedBox box = {(double)W_, -1.0, (double)H_, -1.0};
    for (int32_t i = rct.top; i <= rct.bottom; ++i)
        for (int32_t j = rct.left; j <= rct.right; ++j) {
            if (!IsObject(i, j, label)) continue;
            const double x = j - rct.left, y = i - rct.top;
            const double u = c * x - s * y, v = s * x + c * y;
            if (u < box.min_x) box.min_x = u;
            if (u > box.max_x) box.max_x = u;
            if (v < box.min_y) box.min_y = v;
            if (v > box.max_y) box.max_y = v;
            if (hist == nullptr || plus_[Index(i, j)] != 0) continue;
            const int64_t bu = (int64_t)tr(u) - hist->u_min, bv = (int64_t)tr(v) - hist->v_min;
            if (bu >= 0 && bu < (int64_t)hist->u.size()) hist->u[(size_t)bu] += 1;
            if (bv >= 0 && bv < (int64_t)hist->v.size()) hist->v[(size_t)bv] += 1;
        }
    return box;
}

// Each side of the turned box moves inward by the width of its band of
// edge-only pixels, when the band is narrower than LimitEdge and either the
// angle is above the trimming angle or that side of rct is not on the
// image border.
void Analyzer::TrimTurnedBox(TurnedBox* box, const TrimHistograms& hist, PIXEL_RECT rct, double theta) const
{
    int32_t u_pitch[2], v_pitch[2];
    BandWidths(hist.u, u_pitch);
    BandWidths(hist.v, v_pitch);
    auto moves = [&](int32_t pitch, bool onBorder) {
        return pitch != -1 && pitch < doc_.LimitEdge && (theta > kTrimAngle || !onBorder);
    };
    if (moves(u_pitch[0], rct.left == 0)) box->min_x += u_pitch[0];
    if (moves(u_pitch[1], rct.right == W_ - 1)) box->max_x -= u_pitch[1];
    if (moves(v_pitch[0], rct.top == 0)) box->min_y += v_pitch[0];
    if (moves(v_pitch[1], rct.bottom == H_ - 1)) box->max_y -= v_pitch[1];
}

// The corners of the turned box carried back to the image give the located
// rectangle and the corner offsets; the low sides add 1 before truncating.
void Analyzer::PlaceCorners(IMG_LOCATION* info, const TurnedBox& box, PIXEL_RECT rct, double theta)
{
    const double c = std::cos(theta), s = std::sin(theta);
    auto X = [&](double a, double b) { return a * c + b * s; };
    auto Y = [&](double a, double b) { return b * c - a * s; };
    PIXEL_RECT nr;
    int32_t xTangent = 0, yTangent = 0;
    if (theta == 0) {
        nr.left = tr(box.min_x + 1);
        nr.right = tr(box.max_x);
        nr.top = tr(box.min_y + 1);
        nr.bottom = tr(box.max_y);
    } else if (theta > 0) {
        nr.left = tr(X(box.min_x, box.min_y) + 1);
        nr.right = tr(X(box.max_x, box.max_y));
        nr.top = tr(Y(box.max_x, box.min_y) + 1);
        nr.bottom = tr(Y(box.min_x, box.max_y));
        yTangent = tr(Y(box.min_x, box.min_y) + 1) - nr.top;
    } else {
        nr.left = tr(X(box.min_x, box.max_y) + 1);
        nr.right = tr(X(box.max_x, box.min_y));
        nr.top = tr(Y(box.min_x, box.min_y) + 1);
        nr.bottom = tr(Y(box.max_x, box.max_y));
        xTangent = tr(X(box.min_x, box.min_y) + 1) - nr.left;
    }
    info->topPoint = rct.top + nr.top;
    info->leftPoint = rct.left + nr.left;
    info->locateW = nr.right - nr.left;
    info->locateH = nr.bottom - nr.top;
    info->xTangent = xTangent;
    info->yTangent = yTangent;
}

void Analyzer::AdjustLocation(IMG_LOCATION* info) const
{
    if (info->leftPoint >= 0 && info->topPoint >= 0 && info->topPoint + info->locateH < H_ &&
        info->leftPoint + info->locateW < W_)
        return;
    if (info->topPoint < 0) {
        info->yTangent += info->topPoint;
        info->locateH += info->topPoint;
        info->topPoint = 0;
    }
    if (info->topPoint + info->locateH >= H_) info->locateH = H_ - info->topPoint;
    if (info->leftPoint < 0) {
        info->xTangent += info->leftPoint;
        info->locateW += info->leftPoint;
        info->leftPoint = 0;
    }
    if (info->leftPoint + info->locateW >= W_) info->locateW = W_ - info->leftPoint;
}

// -------------------------------------------------------- document angle

// The orientation starts as neither 0 nor 1, the library's choice: a tie
// of the projections then measures no angle.
int16_t Analyzer::DetectDocAngle(IMG_LOCATION* info, PIXEL_RECT rct)
{
    int16_t err = MakeSmlData(rct, 1, kDocCell);
    if (err != eNoErr) return err;
    double angle = 0.0;
    int16_t type = -1;
    if (DetectLineDirection(&type) == eNoErr) CalcRectAngle(rct, &angle, &type);
    sml_.clear();
    if (angle == 0.0) {
        err = GetBoundRect(&rct);
        if (err != eNoErr) return err;
    }
    CalcLocation(info, rct, 0, angle);
    return eNoErr;
}

// Projections of the reduced image under 17 angles; positions beyond the
// profiles (very elongated images) are skipped, as the library does.
int16_t Analyzer::DetectLineDirection(int16_t* type) const
{
    const int32_t W = ibWidth_, H = ibHeight_;
    std::vector<int64_t> pw((size_t)4 * W), ph((size_t)4 * H);
    int64_t ddw[kProjections], ddh[kProjections];
    for (int k = 0; k < kProjections; ++k) {
        const int deg = -40 + 5 * k;
        const double theta = deg * kPi / 180;
        const double c = std::cos(theta), s = std::sin(theta);
        std::fill(pw.begin(), pw.end(), 0);
        std::fill(ph.begin(), ph.end(), 0);
        for (int32_t i = 0; i < H; ++i)
            for (int32_t j = 0; j < W; ++j) {
                if (sml_[(size_t)i * W + j] != 1) continue;
                const int64_t u = tr(j * c - i * s);
                const int64_t v = tr(j * s + i * c);
                if (u + 2 * W >= 0 && u + 2 * W < 4 * (int64_t)W) pw[(size_t)(u + 2 * W)] += 1;
                if (v + 2 * H >= 0 && v + 2 * H < 4 * (int64_t)H) ph[(size_t)(v + 2 * H)] += 1;
            }
        ddw[k] = 0;
        ddh[k] = 0;
        for (int64_t n = 0; n <= 4 * (int64_t)W - 2; ++n) ddw[k] += std::llabs(pw[(size_t)n + 1] - pw[(size_t)n]);
        for (int64_t n = 0; n <= 4 * (int64_t)H - 2; ++n) ddh[k] += std::llabs(ph[(size_t)n + 1] - ph[(size_t)n]);
    }
    int64_t maxw = ddw[0], maxh = ddh[0];
    for (int k = 1; k < kProjections; ++k) {
        if (ddw[k] > maxw) maxw = ddw[k];
        if (ddh[k] > maxh) maxh = ddh[k];
    }
    const double nw = (double)maxw / W, nh = (double)maxh / H;
    if (nw > nh) *type = 0;
    else if (nw < nh) *type = 1;
    return eNoErr;
}

// How far the text profile shifts from one of eight bands to the next.
// Shifts beyond the profile length wrap as often as needed, the library's
// choice.
int16_t Analyzer::CalcRectAngle(PIXEL_RECT rct, double* angle, const int16_t* type) const
{
    auto isText = [&](int32_t i, int32_t j) { return lab_[Index(i, j)] == 1; };
    PIXEL_RECT box = {0, 0, 0, 0};
    bool any = false;
    for (int32_t i = rct.top; i <= rct.bottom; ++i)
        for (int32_t j = rct.left; j <= rct.right; ++j) {
            if (!isText(i, j)) continue;
            if (!any) {
                box = {i, i, j, j};
                any = true;
            }
            box.top = std::min(box.top, i);
            box.bottom = std::max(box.bottom, i);
            box.left = std::min(box.left, j);
            box.right = std::max(box.right, j);
        }
    if (!any) {
        *angle = 0.0;
        return eNoErr;
    }
    const int32_t bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
    const int32_t al = *type == 0 ? bw : bh;
    const int32_t sl = *type == 0 ? bh / kBands : bw / kBands;

    std::vector<std::vector<int64_t>> p(kBands, std::vector<int64_t>((size_t)al, 0));
    for (int k = 0; k < kBands; ++k)
        for (int32_t r = 0; r < sl; ++r)
            for (int32_t i = 0; i < al; ++i) {
                if (*type == 0 && isText(box.top + k * sl + r, box.left + i)) p[k][(size_t)i] += 1;
                if (*type == 1 && isText(box.top + i, box.left + k * sl + r)) p[k][(size_t)i] += 1;
            }

    const int32_t beta = tr(kPi * bw / 18);
    int32_t alpha[kBands - 1];
    for (int k = 0; k < kBands - 1; ++k) {
        int64_t max = -(int64_t)al * al;
        alpha[k] = 0;
        for (int32_t s = -beta; s <= beta; ++s) {
            int64_t tmp = 0;
            for (int32_t i = 0; i < al; ++i) {
                int64_t idx = ((int64_t)i - s) % al;
                if (idx < 0) idx += al;
                tmp += p[k][(size_t)i] * p[k + 1][(size_t)idx];
            }
            if (tmp > max) {
                max = tmp;
                alpha[k] = s;
            }
        }
    }

    std::sort(std::begin(alpha), std::end(alpha));
    const int32_t reference = alpha[4];
    const int32_t window = beta / 10;
    int64_t sum = 0;
    int32_t count = 0;
    for (int32_t shift : alpha)
        if (shift >= reference - window && shift <= reference + window) {
            sum += shift;
            count += 1;
        }
    if (*type == 0) sum = -sum;

    double result = 0.0;
    if (count > 3) {
        const double a = std::atan((double)sum / (double)((int64_t)count * sl));
        if (a >= -kTenDegrees && a <= kTenDegrees) result = a;
    }
    *angle = result;
    return eNoErr;
}

}  // namespace ref
