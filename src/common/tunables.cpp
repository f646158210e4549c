// Overrides by name, range checks and the Markdown of the tunables tables.
#include "common/tunables.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ra {

namespace {

std::string Key(const TunableBinding& b, size_t k) { return std::string(b.module) + "." + SnakeCase(b.info[k].field); }

TunableStatus Fail(TunableStatus s, std::string* why, const std::string& text)
{
    if (why) *why = text + ": " + TunableStatusText(s);
    return s;
}

TunableStatus Fits(const TunableInfo& t, double v)
{
    if (!std::isfinite(v)) return TunableStatus::not_a_number;
    if (t.type == TunableType::integer && v != std::floor(v)) return TunableStatus::not_whole;
    if (v < t.min || v > t.max) return TunableStatus::out_of_range;
    return TunableStatus::ok;
}

// A '|' would end the table's cell.
std::string Cell(const char* text)
{
    std::string out;
    for (const char* p = text; *p; ++p) out += *p == '|' ? std::string("\\|") : std::string(1, *p);
    return out;
}

std::string Number(double v)
{
    std::ostringstream o;
    o << v;
    return o.str();
}

}  // namespace

const char* TunableStatusText(TunableStatus s)
{
    switch (s) {
    case TunableStatus::ok: return "ok";
    case TunableStatus::bad_syntax: return "not of the form module.name=value";
    case TunableStatus::unknown_module: return "no such module";
    case TunableStatus::unknown_name: return "no such tunable";
    case TunableStatus::not_a_number: return "not a finite number";
    case TunableStatus::not_whole: return "not a whole number";
    case TunableStatus::out_of_range: return "out of range";
    }
    return "?";
}

std::string SnakeCase(const char* field)
{
    std::string out;
    for (const char* p = field; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isupper(c)) {
            if (!out.empty()) out += '_';
            out += static_cast<char>(std::tolower(c));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

TunableStatus CheckTunables(const TunableBinding& b, std::string* which)
{
    for (size_t k = 0; k < b.count; ++k) {
        const TunableStatus s = Fits(b.info[k], b.get(b.object, k));
        if (s != TunableStatus::ok) {
            if (which) *which = Key(b, k);
            return s;
        }
    }
    return TunableStatus::ok;
}

TunableStatus SetTunable(const std::vector<TunableBinding>& modules, const std::string& key, double value,
                         std::string* why)
{
    const size_t dot = key.find('.');
    if (dot == std::string::npos) return Fail(TunableStatus::bad_syntax, why, key);
    const std::string module = key.substr(0, dot), name = key.substr(dot + 1);
    for (const TunableBinding& b : modules) {
        if (module != b.module) continue;
        for (size_t k = 0; k < b.count; ++k) {
            if (SnakeCase(b.info[k].field) != name) continue;
            const TunableStatus s = Fits(b.info[k], value);
            if (s != TunableStatus::ok) {
                return Fail(s, why,
                            key + "=" + Number(value) + " (range " + Number(b.info[k].min) + " to " +
                                Number(b.info[k].max) + ")");
            }
            b.set(b.object, k, value);
            return TunableStatus::ok;
        }
        return Fail(TunableStatus::unknown_name, why, key);
    }
    return Fail(TunableStatus::unknown_module, why, key);
}

TunableStatus ApplyOverride(const std::vector<TunableBinding>& modules, const std::string& text, std::string* why)
{
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) return Fail(TunableStatus::bad_syntax, why, text);
    const std::string value = text.substr(eq + 1);
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || *end != '\0') return Fail(TunableStatus::not_a_number, why, text);
    return SetTunable(modules, text.substr(0, eq), v, why);
}

std::string TunablesMarkdown(const std::vector<TunableBinding>& modules)
{
    std::ostringstream o;
    for (const TunableBinding& b : modules) {
        o << "## " << b.module << "\n\n"
          << "| name | type | default | min | max | unit | what it does, and why this default |\n"
          << "|---|---|---|---|---|---|---|\n";
        for (size_t k = 0; k < b.count; ++k) {
            const TunableInfo& t = b.info[k];
            o << "| `" << Key(b, k) << "` | " << (t.type == TunableType::integer ? "int" : "real") << " | "
              << Number(b.get(b.object, k)) << " | " << Number(t.min) << " | " << Number(t.max) << " | " << Cell(t.unit)
              << " | " << Cell(t.doc) << " |\n";
        }
        o << "\n";
    }
    return o.str();
}

}  // namespace ra
