// The resolution from the content.  The strongest cue of a whole-glass
// scan is the glass: its aspect survives every reduction, so width over the
// glass's width gives the dpi.  Glasses of the A series share one aspect
// (A3, A4, A5, a postcard turned), so body text's line pitch chooses among
// them, and alone gives a rough figure for an image of no glass's aspect.
#include "pipeline/resolution.h"

#include <algorithm>
#include <cmath>

#include "common/pixel_layout.h"
#include "region_pipeline.h"

namespace ra {
namespace pipeline {

namespace {

struct Glass {
    const char* name;
    double shortMm, longMm;
    bool common;  // an A4 or Letter flatbed's: what text must outweigh
};
// Most common first: the order decides when nothing else does.
constexpr Glass kGlasses[] = {{"A4", 210.0, 297.0, true},   {"Letter", 215.9, 279.4, true},
                              {"flatbed", 216.0, 297.0, true}, {"A3", 297.0, 420.0, false},
                              {"legal", 215.9, 355.6, false}, {"A5", 148.0, 210.0, false},
                              {"postcard", 105.0, 148.0, false}};
constexpr double kUsualDpi[] = {50, 72, 75, 96, 100, 120, 150, 200, 240, 250, 300, 400, 600, 800, 1200, 1600, 2400};
constexpr double kMmPerInch = 25.4;
constexpr int kStrips = 32;       // column strips for the line profiles
constexpr int kReducedSide = 1500;// longer side of the gray copy the profiles are read from
constexpr int kDetrendPx = 40;    // half window of the moving mean taken off each profile (copy px)
// Body text's pitch lies within this factor of textPitchMm either way.
constexpr double kPitchSpread = 1.4;

double Snap(double dpi, double share)
{
    for (double u : kUsualDpi)
        if (std::fabs(dpi - u) <= share * u) return u;
    return dpi;
}

// Gray means over k x k blocks.
std::vector<float> ReducedGray(const PixelPlane& image, int k, int* w, int* h)
{
    *w = image.width / k;
    *h = image.height / k;
    std::vector<float> out(static_cast<size_t>(*w) * static_cast<size_t>(*h), 0.0f);
    WithLayout(image.layout, [&](auto L) {
        std::vector<uint32_t> sums(static_cast<size_t>(*w));
        for (int y = 0; y < *h; ++y) {
            std::fill(sums.begin(), sums.end(), 0u);
            for (int yy = y * k; yy < (y + 1) * k; ++yy) {
                const uint8_t* row = image.data + static_cast<size_t>(yy) * image.rowBytes;
                for (int x = 0; x < *w * k; ++x) {
                    const uint8_t* p = row + static_cast<size_t>(x) * L.bytes;
                    sums[static_cast<size_t>(x / k)] += p[L.red] + p[L.green] + p[L.blue];
                }
            }
            for (int x = 0; x < *w; ++x)
                out[static_cast<size_t>(y) * *w + x] = static_cast<float>(sums[static_cast<size_t>(x)] / (3.0 * k * k));
        }
    });
    return out;
}

// Dark-pixel counts per row of one strip, the slow trend taken off; empty
// when the strip holds too little or too much ink to be text.
std::vector<double> StripProfile(const std::vector<float>& gray, int w, int h, int x0, int x1)
{
    int histogram[256] = {};
    for (int y = 0; y < h; ++y)
        for (int x = x0; x < x1; ++x) ++histogram[std::clamp(static_cast<int>(gray[static_cast<size_t>(y) * w + x]), 0, 255)];
    const int n = h * (x1 - x0);
    int seen = 0, paper = 255;
    for (int v = 0; v < 256; ++v)
        if ((seen += histogram[v]) >= 0.9 * n) { paper = v; break; }
    const float dark = 0.65f * static_cast<float>(paper);
    std::vector<double> p(static_cast<size_t>(h), 0.0);
    double ink = 0.0;
    for (int y = 0; y < h; ++y) {
        for (int x = x0; x < x1; ++x) p[static_cast<size_t>(y)] += gray[static_cast<size_t>(y) * w + x] < dark;
        ink += p[static_cast<size_t>(y)];
    }
    if (paper < 100 || ink < 0.005 * n || ink > 0.3 * n) return {};
    std::vector<double> prefix(p.size() + 1, 0.0);
    for (size_t y = 0; y < p.size(); ++y) prefix[y + 1] = prefix[y] + p[y];
    std::vector<double> out(p.size());
    for (int y = 0; y < h; ++y) {
        const int a = std::max(0, y - kDetrendPx), b = std::min(h, y + kDetrendPx + 1);
        out[static_cast<size_t>(y)] = p[static_cast<size_t>(y)] - (prefix[b] - prefix[a]) / (b - a);
    }
    return out;
}

// The pitch in the pooled autocorrelation: past its first fall below zero
// (a line's own height), the shortest lag whose peak comes near the highest
// (a multiple of the pitch scores as well as the pitch).
LinePitch PeakOf(const std::vector<double>& r, size_t lagMin)
{
    LinePitch best;
    size_t from = lagMin;
    while (from + 1 < r.size() && r[from] > 0.0) ++from;
    double top = 0.0;
    for (size_t L = from; L + 1 < r.size(); ++L) top = std::max(top, r[L]);
    for (size_t L = std::max<size_t>(from, 1); L + 1 < r.size(); ++L) {
        if (r[L] < 0.8 * top || r[L] < r[L - 1] || r[L] < r[L + 1]) continue;
        const double curve = r[L - 1] - 2.0 * r[L] + r[L + 1];
        const double shift = curve < 0.0 ? 0.5 * (r[L - 1] - r[L + 1]) / curve : 0.0;
        best.px = static_cast<double>(L) + shift;
        best.strength = r[L];
        break;
    }
    return best;
}

}  // namespace

std::vector<GlassCandidate> GlassCandidates(int width, int height, const ResolutionTunables& t)
{
    std::vector<GlassCandidate> out;
    if (width < 1 || height < 1) return out;
    const double aspect = static_cast<double>(std::max(width, height)) / std::min(width, height);
    for (const Glass& g : kGlasses) {
        if (std::fabs(aspect / (g.longMm / g.shortMm) - 1.0) > t.aspectTolerance) continue;
        const double across = width <= height ? g.shortMm : g.longMm;
        out.push_back(GlassCandidate{g.name, across, width * kMmPerInch / across, g.common});
    }
    return out;
}

double AlbumGlassDpi(int width, int height, int stated, bool fromFile, const ResolutionTunables& t)
{
    const std::vector<GlassCandidate> glasses = GlassCandidates(width, height, t);
    if (glasses.empty()) return 0.0;
    const GlassCandidate* pick = &glasses.front();
    if (width > height)
        for (const GlassCandidate& g : glasses)
            if (g.widthMm > pick->widthMm) pick = &g;
    if (fromFile && std::fabs(std::log(stated / pick->dpi)) <= t.glassAgree) return stated;
    return Snap(pick->dpi, t.snapShare);
}

LinePitch TextLinePitch(const PixelPlane& image, const ResolutionTunables& t)
{
    const int k = std::max(1, (std::max(image.width, image.height) + kReducedSide - 1) / kReducedSide);
    int w = 0, h = 0;
    const std::vector<float> gray = ReducedGray(image, k, &w, &h);
    const int lagMin = 3, lagMax = std::min(h / 4, 3 * kDetrendPx / 2);
    if (w < kStrips || lagMax <= lagMin + 2) return {};
    std::vector<double> num(static_cast<size_t>(lagMax) + 1, 0.0);
    double den = 0.0;
    for (int s = 0; s < kStrips; ++s) {
        const std::vector<double> p = StripProfile(gray, w, h, s * w / kStrips, (s + 1) * w / kStrips);
        if (p.empty()) continue;
        for (double v : p) den += v * v;
        for (int L = 0; L <= lagMax; ++L)
            for (int y = 0; y + L < h; ++y) num[static_cast<size_t>(L)] += p[static_cast<size_t>(y)] * p[static_cast<size_t>(y + L)];
    }
    if (den <= 0.0) return {};
    for (double& v : num) v /= den;
    LinePitch pitch = PeakOf(num, lagMin);
    if (pitch.strength < t.textPeakMin) return {};
    pitch.px *= k;
    return pitch;
}

ScaleEstimate EstimateScale(const std::vector<GlassCandidate>& glasses, const LinePitch& pitch,
                            const ResolutionTunables& t)
{
    ScaleEstimate e;
    e.glasses = static_cast<int>(glasses.size());
    const bool text = pitch.px > 0.0;
    auto pitchMm = [&](double dpi) { return pitch.px * kMmPerInch / dpi; };
    if (!glasses.empty()) {
        size_t pick = 0;
        // A sole glass needs no text; several are told apart by it.
        if (text && glasses.size() > 1) {
            double off = 1e9;
            for (size_t i = 0; i < glasses.size(); ++i) {
                // one step of the A series from the first glass at most: a drawing's period is no text's
                if (std::fabs(std::log(glasses[i].dpi / glasses[0].dpi)) > std::log(1.5)) continue;
                const double d = std::fabs(std::log(pitchMm(glasses[i].dpi) / t.textPitchMm)) +
                                 (glasses[i].common ? 0.0 : t.rareGlassCost);
                if (d < off - 1e-9) off = d, pick = i;
            }
        }
        const GlassCandidate& g = glasses[pick];
        e.dpi = Snap(g.dpi, t.snapShare);
        e.glass = g.name;
        const bool agrees = text && std::fabs(std::log(pitchMm(g.dpi) / t.textPitchMm)) <= std::log(kPitchSpread);
        e.cue = agrees ? ScaleCue::glass_and_text : ScaleCue::glass;
        e.confidence = glasses.size() == 1 ? (agrees ? 0.95 : text ? 0.7 : 0.8)
                                           : (agrees ? 0.5 + 0.4 * pitch.strength : 0.4);
    } else if (text) {
        e.dpi = Snap(pitch.px * kMmPerInch / t.textPitchMm, t.snapShare);
        e.cue = ScaleCue::text;
        e.confidence = 0.5 * pitch.strength;
    }
    if (text && e.dpi > 0.0) e.pitchMm = pitchMm(e.dpi);
    return e;
}

ResolutionChoice DecideResolution(int width, int stated, int source, const std::vector<GlassCandidate>& glasses,
                                  const ScaleEstimate& e, const ResolutionTunables& t)
{
    ResolutionChoice c{stated, source, stated, 1.0, ResolutionReason::option};
    if (source == RA_DPI_OPTION) return c;
    const int estimated = static_cast<int>(std::lround(e.dpi));
    if (source == RA_DPI_DEFAULT) {
        if (estimated < 1) return ResolutionChoice{stated, source, stated, 0.1, ResolutionReason::none_found};
        return ResolutionChoice{estimated, RA_DPI_ESTIMATED, stated, e.confidence, ResolutionReason::filled_in};
    }
    const double widthMm = width * kMmPerInch / stated;
    const bool sized = widthMm >= t.glassMinMm && widthMm <= t.glassMaxMm;
    // A glass of the image's aspect at the stated value agrees, unless the
    // text it would make is no body text; else the estimate must be near.
    const bool textFits = e.pitchMm <= 0.0 ||
                          std::fabs(std::log(e.pitchMm * e.dpi / stated / t.textPitchMm)) <= std::log(t.textVetoRatio);
    // A cut-out of the glass may have a glass's aspect: a plausible size is
    // overruled by the glass alone only when far off, else the text must agree.
    double nearest = estimated >= 1 ? std::fabs(std::log(stated / e.dpi)) : 0.0;
    bool agrees = estimated < 1 || nearest < std::log(t.disagreeRatio) ||
                  (textFits && nearest < std::log(t.glassOverruleRatio));
    for (const GlassCandidate& g : glasses) {
        const double off = std::fabs(std::log(stated / g.dpi));
        if (off <= t.glassAgree && textFits) agrees = true, nearest = std::min(nearest, off);
    }
    if (sized && agrees) {
        if (estimated < 1) return ResolutionChoice{stated, source, stated, 0.5, ResolutionReason::kept_unchecked};
        return ResolutionChoice{stated, source, stated, std::exp(-4.0 * nearest), ResolutionReason::kept};
    }
    if (estimated < 1) return ResolutionChoice{stated, source, stated, 0.1, ResolutionReason::kept_unchecked};
    return ResolutionChoice{estimated, RA_DPI_ESTIMATED, stated, e.confidence,
                            sized ? ResolutionReason::overruled_content : ResolutionReason::overruled_size};
}

ResolutionChoice ChooseResolution(const PixelPlane& image, int stated, int source, const ResolutionTunables& t,
                                  Trace trace)
{
    if (source == RA_DPI_OPTION) {
        if (trace) trace.Event("pipeline.resolution", ResolutionReason::option, -1, {{"dpi", double(stated)}});
        return DecideResolution(image.width, stated, source, {}, ScaleEstimate{}, t);
    }
    const std::vector<GlassCandidate> glasses = GlassCandidates(image.width, image.height, t);
    // Pixels the analysis will refuse to read are not read here either.
    const bool readable = image.width <= 65535 && image.height <= 65535 &&
                          int64_t(image.width) * image.height <= (int64_t(1) << 29) - 1 &&
                          image.rowBytes >= uint32_t(image.width) * uint32_t(ra_layout_of(image.layout).bytes);
    const LinePitch pitch = readable ? TextLinePitch(image, t) : LinePitch{};
    const ScaleEstimate e = EstimateScale(glasses, pitch, t);
    const ResolutionChoice c = DecideResolution(image.width, stated, source, glasses, e, t);
    if (trace)
        trace.Event("pipeline.resolution", c.why, -1,
                    {{"stated", double(stated)}, {"dpi", double(c.dpi)}, {"confidence", c.confidence},
                     {"estimate", e.dpi}, {"estimateConfidence", e.confidence}, {"glasses", double(e.glasses)},
                     {"glassMm", e.dpi > 0.0 ? image.width * kMmPerInch / e.dpi : 0.0},
                     {"pitchPx", pitch.px}, {"pitchStrength", pitch.strength}, {"pitchMm", e.pitchMm}});
    return c;
}

}  // namespace pipeline
}  // namespace ra
