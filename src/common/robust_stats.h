/*
 * robust_stats.h
 *
 * Levels and spreads of samples that hold outliers (content beside paper,
 * a neighbour's edge in a glass window), and peaks between samples.
 *
 * Entry points: Median, RobustSpread, Mean, RankSum (sums of rank ranges
 * for trimmed means), PeakAt.
 */
#ifndef RA_COMMON_ROBUST_STATS_H
#define RA_COMMON_ROBUST_STATS_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ra {

/* Median absolute deviation to standard deviation, normal noise. */
constexpr double kMadToSigma = 1.4826;

/* NaN for no values; the mean of the middle two for an even count. */
double Median(std::vector<double> v);

/* 1.4826 x median absolute deviation of the finite values; infinite for
 * fewer than three. */
double RobustSpread(const double* x, int n);

double Mean(const double* x, int n);

/* Sum of the values of ranks [a, b) among v[0..n) (0 <= a < b <= n), as
 * sorting would give it: the ranks are found in a coarse histogram over the
 * values' range, and only the values in the two bins where they fall are
 * selected exactly, a fraction of the cost of selecting among all values.
 * v is reordered.  Reuse one object: it keeps its buffers. */
class RankSum {
public:
    double Sum(float* v, int n, int a, int b);

private:
    static constexpr int kBins = 64;
    double Between(const float* v, int n, int k, int from, int to);

    int count_[kBins];
    double sum_[kBins];
    std::vector<uint8_t> bin_;
    std::vector<float> sel_;
};

/* Sub-sample position of the peak of a(0 .. n-1) at sample i (parabola
 * through three).  The peak lies within half a sample of i: where i is the
 * best sample of a window but not a local maximum, the parabola's vertex
 * may lie anywhere. */
template <class F>
double PeakAt(F a, int i, int n)
{
    if (i > 0 && i < n - 1) {
        const double den = a(i - 1) - 2 * a(i) + a(i + 1);
        if (den != 0) return i + std::min(0.5, std::max(-0.5, 0.5 * (a(i - 1) - a(i + 1)) / den));
    }
    return i;
}

}  // namespace ra

#endif
