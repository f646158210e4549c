// The sampler is a separable kernel evaluated at each output pixel's centre
// mapped into the scan: nearest, bilinear (triangle), bicubic (Catmull-Rom)
// or Lanczos-3. The weights are normalised so that flat areas stay flat, and
// every result is rounded and clamped to the sample range.
#include "crop.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace ra_tool {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxTaps = 6;
// A band is worth a thread from this many rows on; more threads than this
// gain little beside the jobs.
constexpr int kMinBandRows = 64;
constexpr int kMaxCutThreads = 8;
// Luma weights of ITU-R BT.601, as most tools make gray from RGB.
constexpr double kLuma[3] = {0.299, 0.587, 0.114};

int radiusOf(Interpolation k) {
    switch (k) {
    case Interpolation::Nearest: return 0;
    case Interpolation::Bilinear: return 1;
    case Interpolation::Bicubic: return 2;
    case Interpolation::Lanczos: return 3;
    }
    return 1;
}

double kernel(Interpolation k, double t) {
    t = std::fabs(t);
    switch (k) {
    case Interpolation::Nearest: return 1.0;
    case Interpolation::Bilinear: return t < 1.0 ? 1.0 - t : 0.0;
    case Interpolation::Bicubic:  // Catmull-Rom, a = -0.5
        if (t < 1.0) return (1.5 * t - 2.5) * t * t + 1.0;
        if (t < 2.0) return ((-0.5 * t + 2.5) * t - 4.0) * t + 2.0;
        return 0.0;
    case Interpolation::Lanczos:
        if (t < 1e-12) return 1.0;
        if (t >= 3.0) return 0.0;
        return 3.0 * std::sin(kPi * t) * std::sin(kPi * t / 3.0) / (kPi * kPi * t * t);
    }
    return 0.0;
}

// Lanczos-3 at t0, t0 - 1, ...: the taps lie a whole pixel apart, so both
// sines follow from those at t0 (sin(pi (t0 - i)) alternates in sign, and
// sin(pi (t0 - i) / 3) is a rotation by pi i / 3): two sines a row of taps.
void lanczosWeights(double t0, int count, double* w) {
    static const double kCos[kMaxTaps] = {1.0, 0.5, -0.5, -1.0, -0.5, 0.5};
    static const double kSin[kMaxTaps] = {0.0, 0.8660254037844386, 0.8660254037844386, 0.0, -0.8660254037844386,
                                          -0.8660254037844386};
    double s1 = std::sin(kPi * t0), s3 = std::sin(kPi * t0 / 3.0), c3 = std::cos(kPi * t0 / 3.0);
    for (int i = 0; i < count; ++i) {
        double t = t0 - i;
        if (std::fabs(t) < 1e-12) {
            w[i] = 1.0;
        } else if (std::fabs(t) >= 3.0) {
            w[i] = 0.0;
        } else {
            double sinPiT = i % 2 == 0 ? s1 : -s1;
            double sinPiT3 = s3 * kCos[i] - c3 * kSin[i];
            w[i] = 3.0 * sinPiT * sinPiT3 / (kPi * kPi * t * t);
        }
    }
}

// The taps of one axis: first pixel and normalised weights.
struct Taps {
    int first = 0;
    int count = 0;
    double w[kMaxTaps];
};

Taps tapsAt(Interpolation k, double pos) {
    Taps t;
    if (k == Interpolation::Nearest) {
        t.first = static_cast<int>(std::floor(pos + 0.5));
        t.count = 1;
        t.w[0] = 1.0;
        return t;
    }
    int r = radiusOf(k);
    int base = static_cast<int>(std::floor(pos));
    t.first = base - r + 1;
    t.count = 2 * r;
    double sum = 0.0;
    if (k == Interpolation::Lanczos) {
        lanczosWeights(pos - t.first, t.count, t.w);
        for (int i = 0; i < t.count; ++i) sum += t.w[i];
    } else {
        for (int i = 0; i < t.count; ++i) sum += t.w[i] = kernel(k, pos - (t.first + i));
    }
    for (int i = 0; i < t.count; ++i) t.w[i] /= sum;
    return t;
}

class Sampler {
public:
    Sampler(const PixelImage& scan, const CutSettings& s) : scan_(scan), s_(s), white_(scan.maxValue()) {}

    // Interpolated colour at (x, y), pixel-centre coordinates: pixel (i, j)
    // has its centre at x = j, y = i. Outside the scan the glass is white.
    void at(double x, double y, double* out) const {
        Taps tx = tapsAt(s_.interpolation, x), ty = tapsAt(s_.interpolation, y);
        bool inside = tx.first >= 0 && ty.first >= 0 && tx.first + tx.count <= scan_.width &&
                      ty.first + ty.count <= scan_.height;
        if (scan_.bytes == 1) {
            if (scan_.bands == 1) accumulate<uint8_t, 1>(tx, ty, inside, out);
            else accumulate<uint8_t, 3>(tx, ty, inside, out);
        } else {
            if (scan_.bands == 1) accumulate<uint16_t, 1>(tx, ty, inside, out);
            else accumulate<uint16_t, 3>(tx, ty, inside, out);
        }
        if (scan_.bands == 1) out[1] = out[2] = out[0];
    }

private:
    const PixelImage& scan_;
    const CutSettings& s_;
    double white_;

    // Taps wholly inside the scan read rows directly; at the edge each tap
    // is checked and the glass beyond is white.
    template <typename T, int kBands>
    void accumulate(const Taps& tx, const Taps& ty, bool inside, double* out) const {
        double acc[kBands] = {};
        size_t rowBytes = scan_.rowBytes();
        for (int j = 0; j < ty.count; ++j) {
            int yy = ty.first + j;
            bool rowInside = yy >= 0 && yy < scan_.height;
            const uint8_t* row = rowInside ? scan_.data() + static_cast<size_t>(yy) * rowBytes : nullptr;
            double line[kBands] = {};
            for (int i = 0; i < tx.count; ++i) {
                int xx = tx.first + i;
                if (inside || (rowInside && xx >= 0 && xx < scan_.width)) {
                    const T* p = reinterpret_cast<const T*>(row) + static_cast<size_t>(xx) * kBands;
                    for (int c = 0; c < kBands; ++c) line[c] += tx.w[i] * p[c];
                } else {
                    for (int c = 0; c < kBands; ++c) line[c] += tx.w[i] * white_;
                }
            }
            for (int c = 0; c < kBands; ++c) acc[c] += ty.w[j] * line[c];
        }
        for (int c = 0; c < kBands; ++c) out[c] = acc[c];
    }
};

void store(const double* colour, unsigned scanMax, const CutSettings& s, uint8_t* dst) {
    unsigned outMax = s.bytes == 2 ? 65535u : 255u;
    double scale = static_cast<double>(outMax) / scanMax;
    double v[3];
    int bands = s.gray ? 1 : 3;
    if (s.gray) v[0] = kLuma[0] * colour[0] + kLuma[1] * colour[1] + kLuma[2] * colour[2];
    else v[0] = colour[0], v[1] = colour[1], v[2] = colour[2];
    for (int c = 0; c < bands; ++c) {
        double level = std::clamp(std::round(v[c] * scale), 0.0, static_cast<double>(outMax));
        if (s.bytes == 2) {
            auto q = static_cast<uint16_t>(level);
            std::memcpy(dst + 2 * c, &q, 2);
        } else {
            dst[c] = static_cast<uint8_t>(level);
        }
    }
}

}  // namespace

PixelImage cutOut(const PixelImage& scan, const TurnedRect& r, const CutSettings& settings) {
    CutSettings s = settings;
    if (scan.bands == 1) s.gray = true;  // nothing to gain from three equal bands
    if (scan.bytes == 1) s.bytes = 1;
    int w = std::max(1, static_cast<int>(std::lround(r.w)));
    int h = std::max(1, static_cast<int>(std::lround(r.h)));
    PixelImage out(w, h, s.gray ? 1 : 3, s.bytes);
    Sampler sampler(scan, s);
    double c = std::cos(r.angle), sn = std::sin(r.angle);
    auto rows = [&](int from, int to) {
        double colour[3];
        for (int i = from; i < to; ++i) {
            uint8_t* row = out.mutableData() + static_cast<size_t>(i) * out.rowBytes();
            for (int j = 0; j < w; ++j) {
                // Centre of output pixel (i, j) in the object's own frame.
                double lx = j + 0.5 - w / 2.0, ly = i + 0.5 - h / 2.0;
                double x = r.cx + c * lx - sn * ly, y = r.cy + sn * lx + c * ly;
                sampler.at(x - 0.5, y - 0.5, colour);
                store(colour, scan.maxValue(), s, row + static_cast<size_t>(j) * out.pixelBytes());
            }
        }
    };
    // Bands of rows on the processors the jobs leave free: the sampler took
    // 72 % of a batch with --crop on one job (bench/README.md).
    int bands = std::clamp(std::min(s.threads, h / kMinBandRows), 1, kMaxCutThreads);
    std::vector<std::thread> helpers;
    for (int b = 1; b < bands; ++b) helpers.emplace_back(rows, h * b / bands, h * (b + 1) / bands);
    rows(0, h / bands);
    for (std::thread& t : helpers) t.join();
    return out;
}

PixelImage deskew(const PixelImage& scan, double angle, int quarterDeg, const CutSettings& settings) {
    const bool sideways = quarterDeg % 180 != 0;
    const double w = sideways ? scan.height : scan.width, h = sideways ? scan.width : scan.height;
    return cutOut(scan, TurnedRect{scan.width / 2.0, scan.height / 2.0, w, h, angle - quarterDeg * kPi / 180.0},
                  settings);
}

}  // namespace ra_tool
