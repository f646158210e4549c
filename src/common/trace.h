/*
 * trace.h
 *
 * The library's side of the trace (include/region_trace.h): a Trace is a
 * copyable handle on the caller's sink, or on none.  Every place that
 * explains a decision writes
 *
 *     if (trace) trace.Event("album.cut", CutReason::split_at_gap, k, rect, {{"gap_mm", g}});
 *
 * so that without a sink no figure is gathered and no image drawn.
 *
 * Reasons are enums, one per stage, declared with RA_TRACE_REASONS so
 * that each value carries its name:
 *
 *     #define ALBUM_CUT_REASONS(X) X(split_at_gap) X(kept_whole)
 *     RA_TRACE_REASONS(CutReason, ALBUM_CUT_REASONS)
 */
#ifndef RA_COMMON_TRACE_H
#define RA_COMMON_TRACE_H

#include <cstdint>
#include <initializer_list>

#include "region_refine.h"
#include "region_trace.h"

#define RA_TRACE_REASON_VALUE(name) name,
#define RA_TRACE_REASON_NAME(name) #name,
#define RA_TRACE_REASONS(Enum, LIST)                                                \
    enum class Enum : int32_t { LIST(RA_TRACE_REASON_VALUE) };                      \
    inline const char* TraceName(Enum r)                                            \
    {                                                                               \
        static const char* const kNames[] = {LIST(RA_TRACE_REASON_NAME)};           \
        const auto k = static_cast<int32_t>(r);                                     \
        return k >= 0 && k < (int32_t)(sizeof kNames / sizeof kNames[0]) ? kNames[k] : "?"; \
    }

namespace ra {

class Trace {
public:
    Trace() = default;
    explicit Trace(const RA_TRACE_SINK* sink) : sink_(sink) {}

    /* Events wanted. */
    explicit operator bool() const { return sink_ != nullptr && sink_->event != nullptr; }
    /* Stage images wanted: draw them only then. */
    bool images() const { return sink_ != nullptr && sink_->image != nullptr; }

    template <class Reason>
    void Event(const char* stage, Reason reason, int32_t subject,
               std::initializer_list<RA_TRACE_FIGURE> figures = {}) const
    {
        Emit(stage, TraceName(reason), static_cast<int32_t>(reason), subject, nullptr, figures);
    }
    template <class Reason>
    void Event(const char* stage, Reason reason, int32_t subject, const RF_RECT& rect,
               std::initializer_list<RA_TRACE_FIGURE> figures = {}) const
    {
        Emit(stage, TraceName(reason), static_cast<int32_t>(reason), subject, &rect, figures);
    }

    void Image(const char* name, int32_t width, int32_t height, int32_t channels, uint32_t rowBytes,
               const uint8_t* pixels, double scale = 1.0) const
    {
        if (!images()) return;
        const RA_TRACE_IMAGE image{name, width, height, channels, rowBytes, pixels, scale};
        sink_->image(sink_->user, &image);
    }

private:
    void Emit(const char* stage, const char* reason, int32_t code, int32_t subject, const RF_RECT* rect,
              std::initializer_list<RA_TRACE_FIGURE> figures) const
    {
        if (!*this) return;
        RA_TRACE_EVENT e{stage, reason, code, subject, rect != nullptr, {0, 0, 0, 0, 0},
                         figures.begin(), static_cast<int32_t>(figures.size())};
        if (rect) {
            e.rect[0] = rect->cx, e.rect[1] = rect->cy, e.rect[2] = rect->w, e.rect[3] = rect->h;
            e.rect[4] = rect->theta;
        }
        sink_->event(sink_->user, &e);
    }

    const RA_TRACE_SINK* sink_ = nullptr;
};

}  // namespace ra

#endif
