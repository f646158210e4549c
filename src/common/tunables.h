/*
 * tunables.h
 *
 * The numbers a module was tuned with, in one table per module: name,
 * type, default, range, unit and the measured reason, written once as an
 * X-macro list.  From that list come the module's parameter struct (its
 * defaults in the member initialisers), the range checks, the override
 * by name ("album.gap_mm=3" from --set or Python) and docs/tunables.md.
 *
 *     #define ALBUM_TUNABLES(X)                                              \
 *         X(double, gapMm, 3.0, 0.5, 20.0, "mm", "narrowest gap between ...") \
 *         X(int, maxDepth, 6, 1, 12, "", "cuts of one candidate, at most ...")
 *     RA_TUNABLES(AlbumTunables, "album", ALBUM_TUNABLES)
 *
 * A field's name in overrides and docs is its snake_case form
 * (gapMm -> gap_mm).  Types: double or int.
 *
 * Entry points: RA_TUNABLES (the struct and BindTunables, its table over
 * one object), CheckTunables, ApplyOverride,
 * TunablesMarkdown.
 */
#ifndef RA_COMMON_TUNABLES_H
#define RA_COMMON_TUNABLES_H

#include <cstddef>
#include <string>
#include <vector>

namespace ra {

enum class TunableType { real, integer };

struct TunableInfo {
    const char* field;  /* as in the struct: gapMm */
    TunableType type;
    double def, min, max;
    const char* unit;   /* "mm", "px", "deg", "" ... */
    const char* doc;
};

enum class TunableStatus { ok, bad_syntax, unknown_module, unknown_name, not_a_number, not_whole, out_of_range };
const char* TunableStatusText(TunableStatus s);

/* One module's struct with its table, its type forgotten. */
struct TunableBinding {
    const char* module = nullptr;
    const TunableInfo* info = nullptr;
    size_t count = 0;
    void* object = nullptr;
    double (*get)(const void* object, size_t k) = nullptr;
    void (*set)(void* object, size_t k, double v) = nullptr;
};

namespace tunable_detail {
template <class S, class T>
struct Ref {
    T S::*member;
};
template <class T>
constexpr TunableType TypeOf();
template <>
constexpr TunableType TypeOf<double>() { return TunableType::real; }
template <>
constexpr TunableType TypeOf<int>() { return TunableType::integer; }
}  // namespace tunable_detail

/* snake_case of a camelCase field: gapMm -> gap_mm, kNoise -> k_noise. */
std::string SnakeCase(const char* field);

/* The first value out of its range or not whole where it must be, else ok;
 * *which names it ("album.gap_mm"). */
TunableStatus CheckTunables(const TunableBinding& b, std::string* which);

/* "module.name=value" applied to the binding of that module; on failure
 * nothing changes and *why says what was wrong. */
TunableStatus ApplyOverride(const std::vector<TunableBinding>& modules, const std::string& text, std::string* why);
/* The same, with the name and the value apart. */
TunableStatus SetTunable(const std::vector<TunableBinding>& modules, const std::string& key, double value,
                         std::string* why);

/* The tables as Markdown, one section per module, defaults as bound. */
std::string TunablesMarkdown(const std::vector<TunableBinding>& modules);

}  // namespace ra

#define RA_TUNABLE_MEMBER(type, field, def, lo, hi, unit, doc) type field = def;
#define RA_TUNABLE_INFO(type, field, def, lo, hi, unit, doc) \
    {#field, ::ra::tunable_detail::TypeOf<type>(), (double)(def), (double)(lo), (double)(hi), unit, doc},
#define RA_TUNABLE_GET(type, field, def, lo, hi, unit, doc) \
    if (k == n++) return (double)s.field;
#define RA_TUNABLE_SET(type, field, def, lo, hi, unit, doc) \
    if (k == n++) { s.field = (type)v; return; }

/* The struct, and BindTunables(Struct*) beside it (found by argument-
 * dependent lookup), in whatever namespace the macro stands. */
#define RA_TUNABLES(Struct, moduleName, LIST)                                \
    struct Struct {                                                        \
        LIST(RA_TUNABLE_MEMBER)                                            \
    };                                                                     \
    inline ::ra::TunableBinding BindTunables(Struct* object)               \
    {                                                                      \
        static const ::ra::TunableInfo kTable[] = {LIST(RA_TUNABLE_INFO)}; \
        ::ra::TunableBinding b;                                            \
        b.module = moduleName;                                             \
        b.info = kTable;                                                   \
        b.count = sizeof kTable / sizeof kTable[0];                        \
        b.object = object;                                                 \
        b.get = [](const void* o, size_t k) -> double {                    \
            const Struct& s = *static_cast<const Struct*>(o);              \
            size_t n = 0;                                                  \
            LIST(RA_TUNABLE_GET)                                           \
            return 0.0;                                                    \
        };                                                                 \
        b.set = [](void* o, size_t k, double v) {                          \
            Struct& s = *static_cast<Struct*>(o);                          \
            size_t n = 0;                                                  \
            LIST(RA_TUNABLE_SET)                                           \
        };                                                                 \
        return b;                                                          \
    }

#endif
