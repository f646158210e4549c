// Medians, robust spreads and rank-range sums.
#include "common/robust_stats.h"

#include <cmath>
#include <limits>

namespace ra {

double Median(std::vector<double> v)
{
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    const size_t h = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + h, v.end());
    const double hi = v[h];
    if (v.size() % 2) return hi;
    return (*std::max_element(v.begin(), v.begin() + h) + hi) / 2;
}

double RobustSpread(const double* x, int n)
{
    std::vector<double> v;
    v.reserve(n > 0 ? (size_t)n : 0);
    for (int i = 0; i < n; ++i)
        if (std::isfinite(x[i])) v.push_back(x[i]);
    if (v.size() < 3) return std::numeric_limits<double>::infinity();
    const double m = Median(v);
    for (double& a : v) a = std::fabs(a - m);
    return kMadToSigma * Median(v);
}

double Mean(const double* x, int n)
{
    double s = 0;
    for (int i = 0; i < n; ++i) s += x[i];
    return s / n;
}

double RankSum::Sum(float* v, int n, int a, int b)
{
    float lo = v[0], hi = v[0];
    for (int i = 1; i < n; ++i) lo = std::min(lo, v[i]), hi = std::max(hi, v[i]);
    if (!(hi > lo)) return (double)lo * (b - a);
    const double scale = kBins / ((double)hi - lo) * (1 - 1e-9);
    std::fill(count_, count_ + kBins, 0);
    std::fill(sum_, sum_ + kBins, 0.0);
    bin_.resize((size_t)n);
    for (int i = 0; i < n; ++i) {
        const int k = std::min(kBins - 1, (int)((v[i] - lo) * scale));
        bin_[(size_t)i] = (uint8_t)k;
        ++count_[k];
        sum_[k] += v[i];
    }
    /* bins ba and bb hold ranks a and b - 1; before*: values in the bins below */
    int ba = 0, bb = 0, cum = 0, beforeA = 0, beforeB = 0;
    for (int k = 0; k < kBins; ++k) {
        if (cum <= a && a < cum + count_[k]) ba = k, beforeA = cum;
        if (cum <= b - 1 && b - 1 < cum + count_[k]) bb = k, beforeB = cum;
        cum += count_[k];
    }
    double total = 0;
    for (int k = ba + 1; k < bb; ++k) total += sum_[k];
    if (ba == bb) return total + Between(v, n, ba, a - beforeA, b - beforeA);
    return total + Between(v, n, ba, a - beforeA, count_[ba]) + Between(v, n, bb, 0, b - beforeB);
}

/* Sum of the values of in-bin ranks [from, to) of bin k. */
double RankSum::Between(const float* v, int n, int k, int from, int to)
{
    sel_.clear();
    for (int i = 0; i < n; ++i)
        if (bin_[(size_t)i] == k) sel_.push_back(v[i]);
    /* after the first step [from, end) holds exactly the ranks from `from` on */
    if (from > 0) std::nth_element(sel_.begin(), sel_.begin() + from, sel_.end());
    if (to < (int)sel_.size()) std::nth_element(sel_.begin() + from, sel_.begin() + (to - 1), sel_.end());
    double s = 0;
    for (int i = from; i < to; ++i) s += sel_[(size_t)i];
    return s;
}

}  // namespace ra
