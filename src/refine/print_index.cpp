/*
 * print_index.cpp
 *
 * Rectangles near one another, without testing every pair: a uniform grid
 * of bounding boxes over the glass.  Every pairwise step of the print
 * refinement (blocking neighbours, joining, absorbing, put-backs, recovery
 * against located photos) needs two rectangles whose boxes meet, so the
 * grid's candidates, taken in index order, give what a loop over all pairs
 * gives.
 *
 * Entry points: BoxOf, BoxAround, BoxIndex (Add, Update, Remove, Near).
 */
#include <algorithm>
#include <cmath>
#include <numeric>

#include "refine/print_internal.h"

namespace refine {
namespace print {

Box BoxOf(const Quad& q)
{
    Box b{q[0].x, q[0].y, q[0].x, q[0].y};
    for (const Vec& p : q) {
        b.x0 = std::min(b.x0, p.x), b.y0 = std::min(b.y0, p.y);
        b.x1 = std::max(b.x1, p.x), b.y1 = std::max(b.y1, p.y);
    }
    /* min and max pass a NaN over: keep it, so that the box is not finite */
    for (const Vec& p : q)
        if (!std::isfinite(p.x + p.y)) b.x0 = std::nan("");
    return b;
}

Box BoxAround(const RF_RECT& r, double reach)
{
    const double d = std::hypot(r.w, r.h) / 2 + reach;
    return Box{r.cx - d, r.cy - d, r.cx + d, r.cy + d};
}

namespace {

bool Finite(const Box& b) { return std::isfinite(b.x0 + b.y0 + b.x1 + b.y1); }

bool Meet(const Box& a, const Box& b) { return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1; }

}  // namespace

BoxIndex::BoxIndex(const std::vector<Box>& boxes)
{
    /* the cells: about as many as boxes, none smaller than the median box */
    std::vector<double> ext;
    Box all{kInf, kInf, -kInf, -kInf};
    for (const Box& b : boxes)
        if (Finite(b)) {
            ext.push_back(std::max(b.x1 - b.x0, b.y1 - b.y0));
            all.x0 = std::min(all.x0, b.x0), all.y0 = std::min(all.y0, b.y0);
            all.x1 = std::max(all.x1, b.x1), all.y1 = std::max(all.y1, b.y1);
        }
    if (ext.empty()) all = Box{0, 0, 1, 1};
    const double w = std::max(1.0, all.x1 - all.x0), h = std::max(1.0, all.y1 - all.y0);
    const double n = (double)std::max<size_t>(1, ext.size());
    double cell = std::max(std::sqrt(w * h / n), ext.empty() ? 1.0 : Median(ext));
    /* a thin glass: no more cells than a few per box */
    while ((w / cell + 1) * (h / cell + 1) > 4 * n + 64) cell *= 2;
    x0_ = all.x0, y0_ = all.y0, cell_ = cell;
    nx_ = std::max(1, (int)std::ceil(w / cell)), ny_ = std::max(1, (int)std::ceil(h / cell));
    cells_.resize((size_t)nx_ * ny_);
    for (const Box& b : boxes) Add(b);
}

void BoxIndex::Cells(const Box& b, int* cx0, int* cy0, int* cx1, int* cy1) const
{
    /* clamped to the grid: boxes that meet still share a cell */
    auto at = [&](double v, double o, int n) {
        const double c = std::floor((v - o) / cell_);
        return c <= 0 ? 0 : c >= n - 1 ? n - 1 : (int)c;
    };
    *cx0 = at(b.x0, x0_, nx_), *cx1 = at(b.x1, x0_, nx_);
    *cy0 = at(b.y0, y0_, ny_), *cy1 = at(b.y1, y0_, ny_);
}

size_t BoxIndex::Add(const Box& b)
{
    boxes_.push_back(b);
    alive_.push_back(1);
    stamp_.push_back(0);
    Insert(boxes_.size() - 1);
    return boxes_.size() - 1;
}

void BoxIndex::Update(size_t id, const Box& b)
{
    /* out of the old cells first: a print grown join by join would
     * otherwise leave an entry in every cell it ever covered, and every
     * query there would walk them */
    Erase(id);
    boxes_[id] = b;
    Insert(id);
}

void BoxIndex::Remove(size_t id)
{
    Erase(id);
    alive_[id] = 0;
}

void BoxIndex::Erase(size_t id)
{
    auto drop = [id](std::vector<size_t>* list) { list->erase(std::remove(list->begin(), list->end(), id), list->end()); };
    const Box& b = boxes_[id];
    if (!Finite(b)) {
        drop(&everywhere_);
        return;
    }
    int cx0, cy0, cx1, cy1;
    Cells(b, &cx0, &cy0, &cx1, &cy1);
    for (int y = cy0; y <= cy1; ++y)
        for (int x = cx0; x <= cx1; ++x) drop(&cells_[(size_t)y * nx_ + x]);
}

void BoxIndex::Insert(size_t id)
{
    const Box& b = boxes_[id];
    if (!Finite(b)) {
        everywhere_.push_back(id);
        return;
    }
    int cx0, cy0, cx1, cy1;
    Cells(b, &cx0, &cy0, &cx1, &cy1);
    for (int y = cy0; y <= cy1; ++y)
        for (int x = cx0; x <= cx1; ++x) cells_[(size_t)y * nx_ + x].push_back(id);
}

void BoxIndex::Near(const Box& q, std::vector<size_t>* ids) const
{
    ids->clear();
    if (!Finite(q)) {
        /* no grid answers for it: every entry, as the pairwise loop would see them */
        for (size_t i = 0; i < boxes_.size(); ++i)
            if (alive_[i]) ids->push_back(i);
        return;
    }
    ++round_;
    auto take = [&](size_t id) {
        if (stamp_[id] == round_ || !alive_[id]) return;
        stamp_[id] = round_;
        if (!Finite(boxes_[id]) || Meet(boxes_[id], q)) ids->push_back(id);
    };
    int cx0, cy0, cx1, cy1;
    Cells(q, &cx0, &cy0, &cx1, &cy1);
    for (int y = cy0; y <= cy1; ++y)
        for (int x = cx0; x <= cx1; ++x)
            for (size_t id : cells_[(size_t)y * nx_ + x]) take(id);
    for (size_t id : everywhere_) take(id);
    std::sort(ids->begin(), ids->end());
}

}  // namespace print
}  // namespace refine
