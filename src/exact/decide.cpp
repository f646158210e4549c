/*
 * decide.cpp
 *
 * The document type: the type table over the area counts, the shares that
 * turn a mixed or text-and-line document into a drawing or a photo, the
 * location (or the skew) of a document that is not a photo, and the second
 * pass of a photo document, which labels the dark-or-edge plane and keeps
 * the areas that enclose a first-pass photo.  Reads the type counts and
 * pixel sums, m_labData, m_plusBits, m_AreaRct and m_labInfo; writes
 * m_LocData and, in the second pass, every plane and table anew.
 *
 * Reference: ref::Analyzer::DecideDocType (TypeByCounts, TypeByShares,
 * LocateDocument, SecondPass, RectContains).  The second pass hands each
 * first-pass photo to the first new area in label order that contains it,
 * as the rule's nested loop does; the grid index only skips the photos
 * whose corner lies outside the new area's rectangle, which it cannot
 * contain.  Where the location cannot trim, bit masks of the first-pass
 * photos stand in for the first-pass plane during the second pass.
 */
#include "internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

/* Text share of the image that measures the document skew: 1/25 = 4 %. */
const int64_t kTextShareDivisor = 25;
/* Grid cells per first-pass photo, at most; the grid is never finer. */
const int64_t kMaxPhotoCells = int64_t(1) << 16;

/* The first-pass photos that the second pass hands out, bucketed by the
 * grid cell of their top-left corner.  A photo goes to the first new area,
 * in label order, whose rectangle contains its own, so a new area only has
 * to test the photos whose corner lies inside its rectangle, and a photo
 * handed out leaves the index.  The cost is linear in the new areas rather
 * than the product of both counts. */
class FirstPassPhotos {
public:
    FirstPassPhotos(const AREA_RECT* areas, const int16_t* types, int32_t count, int32_t W, int32_t H)
        : areas_(areas), W_(W), H_(H)
    {
        std::vector<int32_t> photos;
        for (int32_t j = 0; j < count; ++j)
            if (areas[j].number != 0 && types[j] == itPhoto) photos.push_back(j);
        left_ = (int64_t)photos.size();
        if (left_ == 0) return;

        const int64_t cells = std::min<int64_t>(left_, kMaxPhotoCells);
        const int64_t across = std::clamp<int64_t>(
            (int64_t)std::sqrt((double)cells * W / H), 1, W);
        cellW_ = (int32_t)((W + across - 1) / across);
        const int64_t down = std::clamp<int64_t>((cells + across - 1) / across, 1, H);
        cellH_ = (int32_t)((H + down - 1) / down);
        cols_ = (W + cellW_ - 1) / cellW_;
        rows_ = (H + cellH_ - 1) / cellH_;
        cells_.resize((size_t)cols_ * rows_);

        minW_ = minH_ = INT32_MAX;
        for (int32_t j : photos) {
            const PIXEL_RECT& cr = areas[j].cr;
            minW_ = std::min(minW_, cr.right - cr.left + 1);
            minH_ = std::min(minH_, cr.bottom - cr.top + 1);
            cells_[Cell(cr.top, cr.left)].push_back(j);
        }
    }

    /* Moves the photos whose rectangle `inside` accepts, among those with
     * their corner in rct, to *taken in increasing order. */
    template <class Inside>
    void Take(const PIXEL_RECT& rct, Inside inside, std::vector<int32_t>* taken)
    {
        taken->clear();
        if (left_ == 0) return;
        /* A rectangle smaller than every photo contains none. */
        if ((int64_t)rct.right - rct.left + 1 < minW_ || (int64_t)rct.bottom - rct.top + 1 < minH_) return;
        const int32_t c0 = std::max(rct.left, 0), c1 = std::min(rct.right, W_ - 1);
        const int32_t r0 = std::max(rct.top, 0), r1 = std::min(rct.bottom, H_ - 1);
        if (c0 > c1 || r0 > r1) return;
        for (int32_t cy = r0 / cellH_; cy <= r1 / cellH_; ++cy)
            for (int32_t cx = c0 / cellW_; cx <= c1 / cellW_; ++cx) {
                std::vector<int32_t>& cell = cells_[(size_t)cy * cols_ + cx];
                for (size_t k = 0; k < cell.size();) {
                    if (!inside(areas_[cell[k]].cr)) {
                        ++k;
                        continue;
                    }
                    taken->push_back(cell[k]);
                    cell[k] = cell.back();
                    cell.pop_back();
                    --left_;
                }
            }
        std::sort(taken->begin(), taken->end());
    }

private:
    /* Corners are clamped to the image, as the rectangles that take them
     * are clipped to it. */
    size_t Cell(int32_t top, int32_t left) const
    {
        const int32_t y = std::clamp(top, 0, H_ - 1), x = std::clamp(left, 0, W_ - 1);
        return (size_t)(y / cellH_) * cols_ + x / cellW_;
    }

    const AREA_RECT* areas_;
    int32_t W_, H_;
    int64_t left_ = 0; /* photos not handed out yet */
    int32_t cellW_ = 1, cellH_ = 1, cols_ = 0, rows_ = 0;
    int32_t minW_ = 0, minH_ = 0;
    std::vector<std::vector<int32_t>> cells_;
};

/* The index of the lowest set bit of m != 0. */
inline int LowestBit(uint64_t m)
{
#if defined(__GNUC__)
    return __builtin_ctzll(m);
#else
    int k = 0;
    while ((m & 1) == 0) {
        m >>= 1;
        ++k;
    }
    return k;
#endif
}

/* The pixels of each first-pass photo, one bit per pixel of its
 * rectangle: bit (y, x) of photo j is first-pass label == j + 2, what the
 * hand-back asks the first-pass plane (ref::Analyzer::SecondPass). */
class PhotoMasks {
public:
    /* False, and nothing kept, when the masks would not be much smaller
     * than the plane or their room cannot be had: the plane stays. */
    bool Build(const int32_t* plane, const AREA_RECT* areas, const int16_t* types, int32_t count, int32_t W,
               int32_t H)
    {
        try {
            size_t words = 0;
            for (int32_t j = 0; j < count; ++j) {
                if (areas[j].number == 0 || types[j] != itPhoto) continue;
                const PIXEL_RECT& cr = areas[j].cr;
                /* Photos lie inside the image; any other rectangle keeps the plane. */
                if (cr.top < 0 || cr.left < 0 || cr.bottom >= H || cr.right >= W || cr.top > cr.bottom ||
                    cr.left > cr.right)
                    return Drop();
                words += RowWords(cr) * (size_t)(cr.bottom - cr.top + 1);
                if (words * 64 > PlaneSize(W, H) * kMaxBitsPerPixel) return Drop();
            }
            bits_.assign(words, 0);
            size_t at = 0;
            for (int32_t j = 0; j < count; ++j) {
                if (areas[j].number == 0 || types[j] != itPhoto) continue;
                const PIXEL_RECT& cr = areas[j].cr;
                entries_.push_back({j, cr, at});
                const size_t stride = RowWords(cr);
                const int32_t n = cr.right - cr.left + 1;
                for (int32_t y = cr.top; y <= cr.bottom; ++y, at += stride)
                    MaskRow(plane + (size_t)y * W + cr.left, n, j + 2, &bits_[at]);
            }
            return true;
        } catch (...) {
            return Drop();
        }
    }

    /* The hand-back of photo j to label: its pixels not yet label become
     * label; answers how many did. */
    int32_t HandBack(int32_t j, int32_t* lab, int32_t W, int32_t label) const
    {
        const Entry& e = *std::lower_bound(entries_.begin(), entries_.end(), j,
                                           [](const Entry& a, int32_t k) { return a.photo < k; });
        const size_t stride = RowWords(e.cr);
        int32_t moved = 0;
        size_t at = e.at;
        for (int32_t y = e.cr.top; y <= e.cr.bottom; ++y, at += stride) {
            int32_t* row = lab + (size_t)y * W + e.cr.left;
            for (size_t w = 0; w < stride; ++w) {
                const uint64_t m = bits_[at + w];
                int32_t* word = row + w * 64;
                if (m == ~uint64_t(0)) {
                    /* A whole word of photo pixels: each becomes label. */
                    for (int k = 0; k < 64; ++k) {
                        moved += word[k] != label;
                        word[k] = label;
                    }
                    continue;
                }
                for (uint64_t b = m; b != 0; b &= b - 1) {
                    const int k = LowestBit(b);
                    if (word[k] != label) {
                        word[k] = label;
                        ++moved;
                    }
                }
            }
        }
        return moved;
    }

private:
    /* Masks above this many bits per pixel of the image (a quarter of the
     * plane's) keep the plane. */
    static const size_t kMaxBitsPerPixel = 8;
    struct Entry {
        int32_t photo; /* first-pass area index; entries in increasing order */
        PIXEL_RECT cr;
        size_t at;
    };
    static size_t RowWords(const PIXEL_RECT& cr) { return ((size_t)(cr.right - cr.left) + 64) / 64; }

    /* Bit k of out[k / 64]: row[k] == label, for k < n; the other bits 0.
     * Words of all or none are told by one count. */
    static void MaskRow(const int32_t* row, int32_t n, int32_t label, uint64_t* out)
    {
        int32_t k = 0;
        for (; k + 64 <= n; k += 64) {
            int32_t equal = 0;
            for (int32_t t = 0; t < 64; ++t) equal += row[k + t] == label;
            uint64_t m = 0;
            if (equal == 64) {
                m = ~uint64_t(0);
            } else if (equal != 0) {
                for (int32_t t = 0; t < 64; ++t) m |= uint64_t(row[k + t] == label) << t;
            }
            out[k / 64] = m;
        }
        uint64_t m = 0;
        for (int32_t t = 0; k + t < n; ++t) m |= uint64_t(row[k + t] == label) << t;
        if (k < n) out[k / 64] = m;
    }
    static size_t PlaneSize(int32_t W, int32_t H) { return (size_t)W * (size_t)H; }
    bool Drop()
    {
        entries_.clear();
        bits_.clear();
        entries_.shrink_to_fit();
        bits_.shrink_to_fit();
        return false;
    }

    std::vector<Entry> entries_;
    std::vector<uint64_t> bits_;
};

/* The areas of each type and their pixel sums. */
struct TypeCounts {
    int32_t text, photo, draw, line;
    int64_t numText, numPhoto, numDraw, numLine;
};

/* The type table: which types of area the document holds. */
int16_t TypeByCounts(const TypeCounts& n)
{
    const bool text = n.text != 0, photo = n.photo != 0, draw = n.draw != 0, line = n.line != 0;
    if (text && !photo && !draw && !line) return itText;
    if (text && !photo && !draw && line) return itTextLine;
    if (!text && photo && !draw && !line) return itPhoto;
    if (!text && !photo && (draw || line)) return itDraw;
    return itMixedDoc;
}

/* A document with little text is a drawing, one with many photo pixels or
 * any photo a photo document. */
int16_t TypeByShares(int16_t type, const TypeCounts& n, int32_t drawPer, int32_t linePer, int32_t photoPer)
{
    /* Shares in 64 bits: the pixel sums of a large scan exceed 2^31 / 100. */
    auto textShare = [&]() -> int64_t {
        const int64_t allpix = n.numText + n.numDraw + n.numLine;
        return allpix == 0 ? -1 : n.numText * 100 / allpix;
    };
    if (type == itMixedDoc && n.photo == 0) {
        if (textShare() < drawPer) type = itDraw;
    } else if (type == itTextLine && n.photo == 0) {
        if (textShare() < linePer) type = itDraw;
    }
    const int64_t all = n.numText + n.numPhoto + n.numDraw + n.numLine;
    if (all > 0 && n.numPhoto * 100 / all > photoPer) type = itPhoto;
    if (n.photo != 0) type = itPhoto;
    return type;
}

} // namespace

BOOL RegionAnalyzer::RectContains(PIXEL_RECT rect_l, PIXEL_RECT rect_s)
{
    return rect_l.top <= rect_s.top && rect_l.bottom >= rect_s.bottom &&
           rect_l.left <= rect_s.left && rect_l.right >= rect_s.right;
}

int16_t RegionAnalyzer::DecideDocType(int16_t* type)
{
    if (type == nullptr) return eParameterErr;
    if (m_iText == 0 && m_iPhoto == 0 && m_iDraw == 0 && m_iLineart == 0) return eNoPaper;
    if (m_labData == nullptr || m_plusBits == nullptr || m_LocData == nullptr ||
        m_labInfo == nullptr || (m_AreaRct == nullptr && m_AreaNumber > 0))
        return eMemFullErr;

    const TypeCounts counts = {m_iText, m_iPhoto, m_iDraw, m_iLineart, m_numText, m_numPhoto, m_numDraw, m_numLineart};
    *type = TypeByShares(TypeByCounts(counts), counts, m_DrawPer, m_LinePer, m_PhotoPer);
    if (*type != itPhoto) return RegionAnalyzerStages::LocateDocument(*this, type);
    return RegionAnalyzerStages::SecondPass(*this);
}

/* A document that is not a photo: its skew when it is mostly text, else the
 * location of its bounding rectangle, in entry 0. */
int16_t RegionAnalyzerStages::LocateDocument(RegionAnalyzer& ra, int16_t* type)
{
    const int32_t W = ra.m_dtImgData.ImageW, H = ra.m_dtImgData.ImageH;
    PIXEL_RECT tmprct = {0, H - 1, 0, W - 1};
    int16_t err = ra.GetBoundRect(&tmprct);
    if (err != eNoErr) return err;
    const PIXEL_RECT rct = {0, H - 1, 0, W - 1};
    ra.m_LocData[0].label = 0;
    const bool measure = *type == itText ||
                         (*type == itTextLine && kTextShareDivisor * ra.m_numText > (int64_t)W * H);
    if (measure) {
        *type = itTextLine;
        return AllocGuarded([&] { return ra.DetectDocAngle(&ra.m_LocData[0], rct); });
    }
    return AllocGuarded([&] {
        ra.CalcLocation(&ra.m_LocData[0], tmprct, 0, 0.0);
        return (int16_t)eNoErr;
    });
}

/* Second pass: label the dark-or-edge plane, keep the areas that enclose
 * a first-pass photo.  The first pass is set aside; the members are
 * cleared so that labelling and classification do not release it. */
int16_t RegionAnalyzerStages::SecondPass(RegionAnalyzer& ra)
{
    const int32_t W = ra.m_dtImgData.ImageW, H = ra.m_dtImgData.ImageH;
    ra.m_reLab = 1;
    const int32_t AreaNumber = ra.m_AreaNumber;
    int16_t* temp_labInfo = ra.m_labInfo;
    AREA_RECT* temp_AreaRct = ra.m_AreaRct;
    IMG_LOCATION* temp_LocData = ra.m_LocData;
    ra.m_labInfo = nullptr;
    ra.m_AreaRct = nullptr;
    ra.m_LocData = nullptr;
    ra.m_LocNumber = 0;
    int32_t* temp_labData = ra.m_labData;
    ra.m_labData = nullptr;
    ra.m_labDataPluse = temp_labData;

    auto releaseSetAside = [&]() {
        std::free(temp_labInfo);
        std::free(temp_AreaRct);
        std::free(temp_LocData);
    };

    /* The first-pass plane is read again only for the photos' own pixels
     * in the hand-back, and by the trimming of the location, which needs a
     * LimitEdge above 1 (locate.cpp).  Without trimming, masks of those
     * pixels replace it, and its room takes the dark-or-edge plane, which
     * overwrites every pixel: the second labelling holds one label plane
     * and the pages are already the process's. */
    PhotoMasks masks;
    int32_t* second = nullptr;
    if (ra.m_LimitEdge <= 1 && masks.Build(temp_labData, temp_AreaRct, temp_labInfo, AreaNumber, W, H)) {
        second = temp_labData;
        temp_labData = nullptr;
        ra.m_labDataPluse = nullptr;
    } else {
        second = AllocArray<int32_t>(PlaneSize(ra.m_dtImgData));
        if (second == nullptr) {
            releaseSetAside();
            return eMemFullErr;
        }
    }
    ra.ExpandPlusBits(second);
    ra.m_labData = second;
    Release(ra.m_plusBits);
    ra.m_plusHasEdges = false;

    int16_t err = ra.LabelAreas();
    if (err == eNoErr) err = ra.ClassifyAreas();
    if (err != eNoErr) {
        releaseSetAside();
        return err;
    }

    ra.m_iLineart = ra.m_iDraw = ra.m_iText = ra.m_iPhoto = 0;
    err = AllocGuarded([&]() -> int16_t {
        FirstPassPhotos photos(temp_AreaRct, temp_labInfo, AreaNumber, W, H);
        std::vector<int32_t> taken;
        for (int32_t i = 0; i < ra.m_AreaNumber; ++i) {
            const PIXEL_RECT area = ra.m_AreaRct[i].cr;
            photos.Take(area, [&](const PIXEL_RECT& cr) { return ra.RectContains(area, cr) != 0; }, &taken);
            if (taken.empty()) {
                ra.m_labInfo[i] = itBackground;
                continue;
            }
            /* The photos' own pixels join the new area. */
            for (int32_t j : taken) {
                if (temp_labData == nullptr) {
                    ra.m_AreaRct[i].number += masks.HandBack(j, ra.m_labData, W, i + 2);
                    continue;
                }
                const PIXEL_RECT& first = temp_AreaRct[j].cr;
                for (int32_t y = first.top; y <= first.bottom; ++y)
                    for (int32_t x = first.left; x <= first.right; ++x) {
                        const size_t pos = (size_t)y * W + x;
                        if (temp_labData[pos] == j + 2 && ra.m_labData[pos] != i + 2) {
                            ra.m_labData[pos] = i + 2;
                            ++ra.m_AreaRct[i].number;
                        }
                    }
            }
            ra.m_labInfo[i] = itPhoto;
            if (ra.GrowLocData(ra.m_iPhoto + 2) == nullptr) return eMemFullErr;
            ++ra.m_iPhoto;
            ra.m_LocData[ra.m_iPhoto].label = (uint32_t)(i + 2);
            const int16_t located = ra.DetectAreaAngle(&ra.m_LocData[ra.m_iPhoto], area, i + 2);
            if (located != eNoErr) return located;
        }
        return eNoErr;
    });
    if (err != eNoErr) {
        releaseSetAside();
        return err;
    }

    releaseSetAside();
    std::free(temp_labData);
    ra.m_labDataPluse = nullptr;
    return eNoErr;
}
