// Reference: area classification, area merging, colour judgement and the
// document type decision with its second pass, each written as the rule
// reads.
#include "reference_analyzer.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace ref {

namespace {

// The test is strict and runs both ways: an area 310 wide and 10 high gives 31.0 and is a long
// line, while 300 by 10 gives exactly 30.0 and stays text.
const double kLongLineRatio = 30.0;
const int kSatBinMinCount = 10; // a bin counts with more pixels than this
const int64_t kTextShareDivisor = 25; // text above 1/25 of the image: measure the skew

IMG_LOCATION ZeroLocation()
{
    IMG_LOCATION l;
    std::memset(&l, 0, sizeof l);
    return l;
}

}  // namespace

// -------------------------------------------------------- classification

// New location entries are zero, as the library leaves them; entry 0 of a
// photo document is never filled otherwise.
int16_t Analyzer::ClassifyAreas()
{
    // Entry 0 stands for the whole document, so photo entries start at 1. labInfo_ runs parallel
    // to areas_: index i describes label i + 2.
    loc_.assign(1, ZeroLocation());
    labInfo_.assign(areas_.size(), itBackground);
    haveLabInfo_ = true;
    const int32_t areaNumber = (int32_t)areas_.size();
    // This loop must finish before the small areas are handled. It fills in width and height for
    // both passes, and its merging indexes areas_ by label - 2, which only works while no pixel
    // yet carries the text label 1.
    for (int32_t i = 0; i < areaNumber; ++i) {
        const int16_t err = ClassifyLargeArea(i);
        if (err != eNoErr) return err;
    }
    for (int32_t i = 0; i < areaNumber; ++i) ClassifySmallArea(i);
    return eNoErr;
}

// First pass: areas of at least the photo size become line art, photo or
// drawing, absorbing what lies around them.
int16_t Analyzer::ClassifyLargeArea(int32_t i)
{
    const int32_t label = i + 2;
    AREA_RECT& e = areas_[(size_t)i];
    // The size is stored before the early return because ClassifySmallArea reads it for the areas
    // skipped here. An area already erased or absorbed has number 0 and an inverted rectangle, so
    // it leaves at the test below.
    e.width = e.cr.right - e.cr.left + 1;
    e.height = e.cr.bottom - e.cr.top + 1;
    labInfo_[(size_t)i] = itBackground;
    if (e.number == 0 || e.width < minPhotoW_ || e.height < minPhotoH_) return eNoErr;

    double rate = e.number / ((double)e.width * (double)e.height);
    if (rate < doc_.LineRate && reLab_ == 0) {
        AbsorbNeighbors(label);
        labInfo_[(size_t)i] = itLineart;
        iLineart_ += 1;
        // e refers into areas_, and RelabelArea raises its number as neighbours are absorbed, so
        // the pixel sums here and below include the absorbed pixels.
        numLineart_ += e.number;
        return eNoErr;
    }

    int16_t type = itDraw, color = itGray;
    int16_t err = JudgeAreaType(label, &type, &color);
    if (err != eNoErr) return err;

    // Only the first pass measures an area here. In the second pass SecondPass itself adds
    // entries, and only for the areas it keeps.
    if (type == itPhoto && reLab_ == 0) {
        loc_.push_back(ZeroLocation());
        IMG_LOCATION& entry = loc_.back();
        entry.label = (uint32_t)label;
        err = DetectAreaAngle(&entry, e.cr, label);
        if (err != eNoErr) return err;
        AbsorbRotatedNeighbors(entry, label);
        // The share is taken again in the photo's own turned frame, because the upright box of a
        // tilted photo has empty corners. A full 100 by 100 square turned by 45 degrees fills only
        // about half of its 141 by 141 upright box, but nearly all of its turned one.
        rate = e.number / ((double)entry.actImgW * (double)entry.actImgH);
    }
    if (type == itDraw) AbsorbNeighbors(label);

    bool photo;
    // A coloured area needs only the histogram verdict; a gray one must also fill more than
    // GrayRate of its box, or it counts as a drawing.
    if (color == itColor) photo = type == itPhoto;
    else photo = type == itPhoto && rate > doc_.GrayRate;
    if (photo) {
        labInfo_[(size_t)i] = itPhoto;
        iPhoto_ += 1;
        numPhoto_ += e.number;
    } else {
        labInfo_[(size_t)i] = itDraw;
        iDraw_ += 1;
        numDraw_ += e.number;
    }
    return eNoErr;
}

// Second pass: areas below the photo size become text, long lines or
// background.
void Analyzer::ClassifySmallArea(int32_t i)
{
    const int32_t label = i + 2;
    AREA_RECT& e = areas_[(size_t)i];
    // This is the exact complement of the size test in ClassifyLargeArea, on the same stored
    // sizes, so no area is classified twice. Number 0 marks areas that were erased or absorbed in
    // between.
    if (e.number == 0 || (e.width >= minPhotoW_ && e.height >= minPhotoH_)) return;

    bool text;
    if (e.width < minPhotoW_ && e.height < minPhotoH_) {
        // One side above the font size is enough. With minFontSize_ at 10, an 11 by 3 area is text
        // and a 10 by 10 area is wiped to background.
        text = e.width > minFontSize_ || e.height > minFontSize_;
        if (!text) {
            RelabelArea(label, 0);
            labInfo_[(size_t)i] = itBackground;
        }
    } else {
        const bool longLine =
            (double)e.width / e.height > kLongLineRatio || (double)e.height / e.width > kLongLineRatio;
        text = !longLine;
        if (longLine) {
            RelabelArea(label, 0);
            labInfo_[(size_t)i] = itLongline;
        }
    }
    if (text) {
        numText_ += e.number;
        // All text shares label 1, which CalcRectAngle later looks for. Relabelling to 1 keeps the
        // table entry, so the area's count and rectangle survive.
        RelabelArea(label, 1);
        labInfo_[(size_t)i] = itText;
        iText_ += 1;
    }
}

// Photo or drawing, by how the gray histogram of the area's own pixels
// correlates with its red, green and blue histograms.
int16_t Analyzer::JudgeAreaType(int32_t label, int16_t* type, int16_t* color)
{
    const PIXEL_RECT cr = areas_[(size_t)(label - 2)].cr;
    // A threshold below -1 would mean fewer than no bins; the library
    // counts none, as for -1.
    const int32_t top = twoThreshold_ < -1 ? -1 : twoThreshold_;
    // One bin for each level from 0 to the threshold, so 200 gives 201 bins and brighter pixels
    // are left out. If nothing is counted, the divisions below yield NaN, every comparison with it
    // is false, and the area becomes a drawing.
    const size_t N = (size_t)(top + 1);
    std::vector<int64_t> list(N, 0), rlist(N, 0), glist(N, 0), blist(N, 0);
    for (int32_t i = cr.top; i <= cr.bottom; ++i)
        for (int32_t j = cr.left; j <= cr.right; ++j) {
            if (lab_[Index(i, j)] != label) continue;
            const size_t k = PixelOffset(i, j);
            const int32_t g = gray_[Index(i, j)], r = Red(k), gr = Green(k), b = Blue(k);
            if (g <= top) list[(size_t)g] += 1;
            if (r <= top) rlist[(size_t)r] += 1;
            if (gr <= top) glist[(size_t)gr] += 1;
            if (b <= top) blist[(size_t)b] += 1;
        }

    const std::vector<int64_t>* channel[3] = {&rlist, &glist, &blist};
    double sx = 0, sxx = 0;
    for (size_t b = 0; b < N; ++b) {
        sx += (double)list[b];
        // The product is formed in int64_t and only then converted. Results are compared with the
        // library bit for bit, so keep the order and the types of these operations.
        sxx += (double)(list[b] * list[b]);
    }
    const double n = (double)N;
    const double m = sx / n;
    const double v = std::sqrt(n * sxx - m * m);
    double corr[3];
    for (int c = 0; c < 3; ++c) {
        const std::vector<int64_t>& y = *channel[c];
        double sy = 0, syy = 0, sxy = 0;
        for (size_t b = 0; b < N; ++b) {
            sy += (double)y[b];
            syy += (double)(y[b] * y[b]);
            sxy += (double)(list[b] * y[b]);
        }
        const double mc = sy / n;
        const double vc = std::sqrt(n * syy - mc * mc);
        corr[c] = (n * sxy - mc * m) / (vc * v);
    }

    int above = 0;
    for (double c : corr)
        if (c > doc_.PhotoRate) above += 1;
    *type = above >= 2 ? itPhoto : itDraw;
    // Channel histograms identical to the gray one give 1 up to rounding, which the cast to float
    // hides. Such an area is a drawing although it passed the vote of two channels out of three.
    if ((float)corr[0] == 1.0f && (float)corr[1] == 1.0f && (float)corr[2] == 1.0f) *type = itDraw;

    IMG_LOCATION where = ZeroLocation();
    where.label = (uint32_t)label;
    where.topPoint = cr.top;
    where.leftPoint = cr.left;
    where.locateW = cr.right - cr.left + 1;
    where.locateH = cr.bottom - cr.top + 1;
    // Mode 1 counts only pixels carrying this label inside the upright box. It reads sat_, so
    // MakeSatData must have run before the areas are classified.
    return JudgeColor(where, color, 1);
}

// --------------------------------------------------------------- merging

void Analyzer::RelabelArea(int32_t label, int32_t number)
{
    const PIXEL_RECT cr = areas_[(size_t)(label - 2)].cr;
    // Labels 0 and 1 have no entry in the area table; any other target gains the moved pixels in
    // its count and, below, the union of both rectangles.
    const bool toArea = number != 0 && number != 1;
    for (int32_t i = cr.top; i <= cr.bottom; ++i)
        for (int32_t j = cr.left; j <= cr.right; ++j) {
            if (lab_[Index(i, j)] != label) continue;
            lab_[Index(i, j)] = number;
            if (toArea) areas_[(size_t)(number - 2)].number += 1;
        }
    if (toArea) {
        PIXEL_RECT& d = areas_[(size_t)(number - 2)].cr;
        if (cr.left < d.left) d.left = cr.left;
        if (cr.top < d.top) d.top = cr.top;
        if (cr.right > d.right) d.right = cr.right;
        if (cr.bottom > d.bottom) d.bottom = cr.bottom;
    }
    if (number != 1) {
        AREA_RECT& s = areas_[(size_t)(label - 2)];
        s.number = 0;
        // In the order top, bottom, left, right this is an inverted rectangle: loops over it run
        // zero times, RectContains finds nothing inside it, and joining it to another rectangle
        // changes nothing.
        s.cr = {H_, -1, W_, -1};
    }
}

// Returns true when the area was small enough to be wiped, which lets a ring walk continue. The
// label must be 2 or more, since it indexes the table.
bool Analyzer::EraseSmallArea(int32_t label)
{
    const PIXEL_RECT& cr = areas_[(size_t)(label - 2)].cr;
    const int32_t width = cr.right - cr.left + 1, height = cr.bottom - cr.top + 1;
    if (width < minFontSize_ && height < minFontSize_) {
        RelabelArea(label, 0);
        return true;
    }
    return false;
}

void Analyzer::AbsorbNeighbors(int32_t label)
{
    // The bounds are copied because absorbing enlarges this area's table rectangle, and the scan
    // must stay within the original box. The ring lies two pixels outside it, so top 10 is checked
    // on row 8, and sides beyond the image are skipped. One foreign area of font size or more on
    // the ring cancels the merge, but specks wiped before it was met stay wiped.
    const PIXEL_RECT cr = areas_[(size_t)(label - 2)].cr;
    const int32_t top = cr.top, bottom = cr.bottom, left = cr.left, right = cr.right;
    auto ringKeepsGoing = [&](int32_t i, int32_t j) {
        const int32_t v = lab_[Index(i, j)];
        if (v == 0 || v == label) return true;
        return EraseSmallArea(v);
    };
    if (top - 2 >= 0)
        for (int32_t j = left; j <= right; ++j)
            if (!ringKeepsGoing(top - 2, j)) return;
    if (bottom + 2 < H_)
        for (int32_t j = left; j <= right; ++j)
            if (!ringKeepsGoing(bottom + 2, j)) return;
    if (left - 2 >= 0)
        for (int32_t i = top; i <= bottom; ++i)
            if (!ringKeepsGoing(i, left - 2)) return;
    if (right + 2 < W_)
        for (int32_t i = top; i <= bottom; ++i)
            if (!ringKeepsGoing(i, right + 2)) return;

    for (int32_t i = top; i <= bottom; ++i)
        for (int32_t j = left; j <= right; ++j) {
            const int32_t v = lab_[Index(i, j)];
            if (v > 0 && v != label) RelabelArea(v, label);
        }
}

// Label under the sample (u, v) of a location's own frame, moved by offset
// in both directions; -1 when the pixel lies outside the image.
int32_t Analyzer::RotatedSample(const IMG_LOCATION& info, int32_t u, int32_t v, double offset) const
{
    // The origin of the turned box in the image is the located corner plus its tangent offset.
    // CalcLocation stores the negated search angle, so this rotation carries box coordinates back
    // to the image.
    const double gx = info.leftPoint + info.xTangent;
    const double gy = info.topPoint + info.yTangent;
    const double c = std::cos(info.theta), s = std::sin(info.theta);
    const double x = std::trunc(gx + (u * c - v * s) + offset);
    const double y = std::trunc(gy + (u * s + v * c) + offset);
    // Truncation goes towards zero, so -0.5 still reads pixel 0 while -1.0 is outside. The negated
    // form also sends NaN to -1.
    if (!(x >= 0 && x <= W_ - 1 && y >= 0 && y <= H_ - 1)) return -1;
    return lab_[Index((int32_t)y, (int32_t)x)];
}

void Analyzer::AbsorbRotatedNeighbors(const IMG_LOCATION& info, int32_t label)
{
    if (info.theta == 0.0) {
        AbsorbNeighbors(label);
        return;
    }
    // Offset 0.0 on the low sides and 1.0 on the high sides offsets the truncation, which would
    // otherwise pull the high sides inwards. The final sweep uses 0.5, which rounds to the nearest
    // pixel.
    auto ringKeepsGoing = [&](int32_t u, int32_t v, double offset) {
        const int32_t val = RotatedSample(info, u, v, offset);
        if (val < 0 || val == 0 || val == label) return true;
        return EraseSmallArea(val);
    };
    for (int32_t u = 0; u < info.actImgW; ++u)
        if (!ringKeepsGoing(u, -2, 0.0)) return;
    for (int32_t u = 0; u < info.actImgW; ++u)
        if (!ringKeepsGoing(u, info.actImgH + 1, 1.0)) return;
    for (int32_t v = 0; v < info.actImgH; ++v)
        if (!ringKeepsGoing(-2, v, 0.0)) return;
    for (int32_t v = 0; v < info.actImgH; ++v)
        if (!ringKeepsGoing(info.actImgW + 1, v, 1.0)) return;

    for (int32_t v = -2; v <= info.actImgH + 1; ++v)
        for (int32_t u = -2; u <= info.actImgW + 1; ++u) {
            const int32_t val = RotatedSample(info, u, v, 0.5);
            if (val > 0 && val != label) RelabelArea(val, label);
        }
}

// ---------------------------------------------------------------- colour

int16_t Analyzer::MakeSatData()
{
    sat_.assign((size_t)W_ * H_, 0.0);
    for (int32_t i = 0; i < H_; ++i)
        for (int32_t j = 0; j < W_; ++j) {
            const size_t k = PixelOffset(i, j);
            const double r = Red(k) / 255.0, g = Green(k) / 255.0, b = Blue(k) / 255.0;
            // Gray gives 0 and pure red gives (1 + 1 + 0) / 3 * 1.5 = 1, so the value stays within
            // 0 to 1.
            sat_[Index(i, j)] = ((b - r) * (b - r) + (r - g) * (r - g) + (g - b) * (g - b)) / 3.0 * 1.5;
        }
    return eNoErr;
}

// Colour when one saturation bin at or above the threshold holds more than
// ten of the selected pixels.
int16_t Analyzer::JudgeColor(const IMG_LOCATION& info, int16_t* color, int16_t img) const
{
    int64_t list[256] = {0};
    // The 64-bit counters keep position plus size from overflowing, and the parts of the rectangle
    // outside the image are skipped.
    for (int64_t i = info.topPoint; i < (int64_t)info.topPoint + info.locateH; ++i)
        for (int64_t j = info.leftPoint; j < (int64_t)info.leftPoint + info.locateW; ++j) {
            if (i < 0 || i >= H_ || j < 0 || j >= W_) continue;
            const int32_t value = lab_[Index((int32_t)i, (int32_t)j)];
            bool selected = false;
            if (img == 0) selected = value != 0;
            else if (img == 1) selected = value == (int32_t)info.label;
            if (!selected) continue;
            const double scaled = std::trunc(255.0 * sat_[Index((int32_t)i, (int32_t)j)]);
            int bin = scaled < 0 ? 0 : scaled > 255 ? 255 : (int)scaled;
            list[bin] += 1;
        }
    int max = 0;
    // The highest bin with at least 11 pixels decides. With the default 0.01 the limit is
    // trunc(2.55) = 2, so bin 2 already means colour. If no bin qualifies max stays 0, which still
    // counts as colour when the limit itself truncates to 0.
    for (int b = 255; b >= 0; --b)
        if (list[b] > kSatBinMinCount) {
            max = b;
            break;
        }
    const double threshold = std::trunc(255.0 * satThreshold_);
    *color = max >= threshold ? itColor : itGray;
    return eNoErr;
}

// An entry outside the location table is refused, as the library does.
int16_t Analyzer::DetectColorType(IMG_TYPE_DATA* result)
{
    const int16_t n = result->ImgLabel;
    if (loc_.empty() || n < 0 || n >= (int32_t)loc_.size()) return eInVaildImgLabel;
    return JudgeColor(loc_[(size_t)n], &result->ColorType, n == 0 ? 0 : 1);
}

// --------------------------------------------------------- document type

bool Analyzer::RectContains(const PIXEL_RECT& large, const PIXEL_RECT& small)
{
    return large.top <= small.top && large.bottom >= small.bottom && large.left <= small.left &&
           large.right >= small.right;
}

int16_t Analyzer::DecideDocType(int16_t* type)
{
    // This return also protects TypeByShares: a nonzero count implies counted pixels, so its
    // division by the total is defined. The type is left untouched.
    if (iText_ == 0 && iPhoto_ == 0 && iDraw_ == 0 && iLineart_ == 0) return eNoPaper;
    *type = TypeByCounts();
    *type = TypeByShares(*type);
    if (*type == itPhoto) return SecondPass();
    return LocateDocument(type);
}

// The type from which of the four area counts are not zero.
int16_t Analyzer::TypeByCounts() const
{
    const bool text = iText_ != 0, photo = iPhoto_ != 0, draw = iDraw_ != 0, line = iLineart_ != 0;
    if (text && !photo && !draw && !line) return itText;
    if (text && !photo && !draw && line) return itTextLine;
    if (!text && photo && !draw && !line) return itPhoto;
    if (!text && !photo && draw) return itDraw;
    if (!text && !photo && !draw && line) return itDraw;
    return itMixedDoc;
}

// The type revised by the pixel shares, in integers: little text makes a
// drawing, many photo pixels or any photo area a photo document.
int16_t Analyzer::TypeByShares(int16_t type) const
{
    const int64_t allpix = numText_ + numDraw_ + numLineart_;
    // Integer division rounds down: 499 text pixels out of 10000 give 4, below the default 5, and
    // turn a mixed document into a drawing, while 500 give 5 and do not.
    const int64_t per = allpix == 0 ? -1 : numText_ * 100 / allpix;
    if (type == itMixedDoc && iPhoto_ == 0) {
        if (per < drawPer_) type = itDraw;
    } else if (type == itTextLine && iPhoto_ == 0) {
        if (per < linePer_) type = itDraw;
    }
    const int64_t photoShare = numPhoto_ * 100 / (numText_ + numPhoto_ + numDraw_ + numLineart_);
    if (photoShare > doc_.PhotoPer) type = itPhoto;
    if (iPhoto_ != 0) type = itPhoto;
    return type;
}

// A photo document: label the dark-or-edge plane and keep, as photos, the
// new areas that enclose a first-pass photo.
int16_t Analyzer::SecondPass()
{
    reLab_ = 1;
    std::vector<int16_t> firstInfo = std::move(labInfo_);
    std::vector<AREA_RECT> firstAreas = std::move(areas_);
    labInfo_.clear();
    areas_.clear();
    loc_.clear();
    // LabelAreas now works on the dark-or-edge plane, while plus_ keeps the first-pass labels. The
    // loop below and the trimming in CalcLocation both read them, so plus_ may be cleared only at
    // the end.
    std::swap(lab_, plus_);
    const std::vector<int32_t>& firstLab = plus_;

    int16_t err = LabelAreas();
    if (err != eNoErr) return err;
    err = ClassifyAreas();
    if (err != eNoErr) return err;

    iLineart_ = iDraw_ = iText_ = iPhoto_ = 0;
    for (int32_t i = 0; i < (int32_t)areas_.size(); ++i) {
        bool flag = false;
        for (int32_t j = 0; j < (int32_t)firstAreas.size(); ++j) {
            AREA_RECT& first = firstAreas[(size_t)j];
            if (first.number == 0 || firstInfo[(size_t)j] != itPhoto) continue;
            if (!RectContains(areas_[(size_t)i].cr, first.cr)) continue;
            // Marks the photo as claimed, so only the first enclosing area in table order takes
            // it. Its rectangle stays valid for the copy below.
            first.number = 0;
            for (int32_t y = first.cr.top; y <= first.cr.bottom; ++y)
                for (int32_t x = first.cr.left; x <= first.cr.right; ++x) {
                    const size_t pos = Index(y, x);
                    if (firstLab[pos] == j + 2 && lab_[pos] != i + 2) {
                        lab_[pos] = i + 2;
                        areas_[(size_t)i].number += 1;
                    }
                }
            flag = true;
        }
        if (!flag) {
            labInfo_[(size_t)i] = itBackground;
            continue;
        }
        labInfo_[(size_t)i] = itPhoto;
        // The table grows before the address of the entry is taken. For the first photo iPhoto_ is
        // 0, the size becomes 2 and the entry used is 1.
        loc_.resize((size_t)iPhoto_ + 2, ZeroLocation());
        iPhoto_ += 1;
        loc_[(size_t)iPhoto_].label = (uint32_t)(i + 2);
        err = DetectAreaAngle(&loc_[(size_t)iPhoto_], areas_[(size_t)i].cr, i + 2);
        if (err != eNoErr) return err;
    }
    plus_.clear();
    return eNoErr;
}

// Any other document: located as a whole, with a measured skew when text
// dominates.
int16_t Analyzer::LocateDocument(int16_t* type)
{
    PIXEL_RECT tmprct = {0, H_ - 1, 0, W_ - 1};
    int16_t err = GetBoundRect(&tmprct);
    if (err != eNoErr) return err;
    const PIXEL_RECT rct = {0, H_ - 1, 0, W_ - 1};
    loc_[0].label = 0;
    // With the divisor 25, a 1000 by 1000 image needs more than 40000 text pixels.
    const bool muchText = kTextShareDivisor * numText_ > (int64_t)W_ * H_;
    if (*type == itText || (*type == itTextLine && muchText)) {
        *type = itTextLine;
        // The whole image is passed, not tmprct; DetectDocAngle shrinks it to the marked pixels
        // itself when the angle comes out as 0.
        return DetectDocAngle(&loc_[0], rct);
    }
    CalcLocation(&loc_[0], tmprct, 0, 0.0);
    return eNoErr;
}

}  // namespace ref
