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
 * BuildAreaTable).  The provisional scan keeps the rule's table update,
 * which is deliberately not union-find; the shortcut inside a blob, where
 * every neighbour carries one root label, is the case in which the rule
 * changes no entry.  Table resolution in one increasing pass equals
 * following each chain, as entries below t are final by then.
 */
#include "internal.h"

#include <cstdlib>

namespace {

/* True when every value of the plane is 0 or 1: the state binarisation
 * leaves, and the only one the labelling scan can read. */
bool IsBinarised(const int32_t* plane, size_t n)
{
    uint32_t other = 0;
    for (size_t k = 0; k < n; ++k) other |= (uint32_t)plane[k] & ~1u;
    return other == 0;
}

/* Provisional labels 2, 3, ... in scan order, with the table entries that
 * link the labels that meet; answers the next unused label. */
int32_t ProvisionalLabels(int32_t* plane, int32_t W, int32_t H, int32_t* table)
{
    int32_t label = 2;
    for (int32_t i = 0; i < H; ++i) {
        int32_t* row = plane + (size_t)i * W;
        const int32_t* up = i > 0 ? row - W : nullptr;
        for (int32_t j = 0; j < W; ++j) {
            if (row[j] != 1) continue;
            int32_t nb[4];
            int n = 0;
            if (j > 0 && row[j - 1] != 0) nb[n++] = row[j - 1];
            if (up != nullptr) {
                if (up[j] != 0) nb[n++] = up[j];
                if (j > 0 && up[j - 1] != 0) nb[n++] = up[j - 1];
                if (j < W - 1 && up[j + 1] != 0) nb[n++] = up[j + 1];
            }
            if (n == 0) {
                row[j] = label++;
                continue;
            }
            /* Inside a blob all neighbours usually carry one root label:
             * then both rules below leave the table alone and give it. */
            const int32_t first = nb[0];
            if (table[first] == first) {
                bool same = true;
                for (int q = 1; q < n; ++q) same &= nb[q] == first;
                if (same) {
                    row[j] = first;
                    continue;
                }
            }
            /* Deliberately not union-find: the first neighbour enters with
             * its own label, the others with their table entries, and only
             * the neighbours' own entries are lowered. */
            int32_t m = nb[0];
            for (int q = 1; q < n; ++q)
                if (table[nb[q]] < m) m = table[nb[q]];
            for (int q = 0; q < n; ++q)
                if (table[nb[q]] > table[m]) table[nb[q]] = table[m];
            row[j] = m;
        }
    }
    return label;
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

/* Writes the final labels, a run of equal provisional labels at a time, and
 * the rectangle and pixel count of every area. */
void BuildAreaTable(int32_t* plane, int32_t W, int32_t H, const int32_t* table, size_t tableSize, AREA_RECT* rects,
                    int32_t areas)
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
    for (int32_t i = 0; i < H; ++i) {
        int32_t* row = plane + (size_t)i * W;
        for (int32_t j = 0; j < W;) {
            const int32_t p = row[j];
            int32_t end = j + 1;
            while (end < W && row[end] == p) ++end;
            const int32_t v = (p >= 0 && (size_t)p < tableSize) ? table[p] : 0;
            if (v > 1) {
                for (int32_t k = j; k < end; ++k) row[k] = v;
                AREA_RECT& e = rects[v - 2];
                if (j < e.cr.left) e.cr.left = j;
                if (end - 1 > e.cr.right) e.cr.right = end - 1;
                if (i < e.cr.top) e.cr.top = i;
                if (i > e.cr.bottom) e.cr.bottom = i;
                e.number += end - j;
            }
            j = end;
        }
    }
}

} // namespace

/* A plane that an earlier labelling or classification has already written
 * is produced afresh, as when there is none: labels of the old areas would
 * otherwise pass through the new table and index past the new area table. */
int16_t RegionAnalyzer::LabelAreas()
{
    if (m_labData == nullptr || !IsBinarised(m_labData, PlaneSize(m_dtImgData))) {
        const int16_t err = RegionAnalyzerStages::Run(*this, RegionAnalyzerStages::kSaturation, nullptr);
        if (err != eNoErr) return err;
    }
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;

    /* Room for the worst case: an isolated mark on every second row and
     * column, plus the two reserved values 0 and 1. */
    const size_t tableSize = (size_t)((H + 1) / 2) * (size_t)((W + 1) / 2) + 2;
    int32_t* table = AllocArray<int32_t>(tableSize);
    if (table == nullptr) return eMemFullErr;
    for (size_t t = 0; t < tableSize; ++t) table[t] = (int32_t)t;

    const int32_t areas = ResolveLabels(table, ProvisionalLabels(m_labData, W, H, table));

    /* The type codes described the previous areas; their count is no longer
     * m_AreaNumber. */
    Release(m_labInfo);
    Release(m_AreaRct);
    m_AreaNumber = 0;
    m_AreaRct = AllocArray<AREA_RECT>((size_t)areas);
    if (m_AreaRct == nullptr) {
        std::free(table);
        return eMemFullErr;
    }
    m_AreaNumber = areas;
    BuildAreaTable(m_labData, W, H, table, tableSize, m_AreaRct, areas);
    std::free(table);
    return eNoErr;
}
