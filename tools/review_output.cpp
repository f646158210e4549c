#include "review_output.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <vips/vips8>

#include "atomic_file.h"
#include "crop.h"
#include "crop_set.h"
#include "image_io.h"
#include "image_write.h"

namespace ra_tool {

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kThumbSide = 320;
constexpr int kJpegQuality = 85;      // a page to look at, not to keep
constexpr int kSheetCell = 240;       // contact sheet: thumbnail side
constexpr int kSheetCaption = 48;     // and the caption's height below it
constexpr int kSheetColumns = 6;

std::string jpegOf(vips::VImage image) {
    if (image.has_alpha()) image = image.flatten(vips::VImage::option()->set("background", 255.0));
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    size_t size = 0;
    image.write_to_buffer(".jpg", &buf, &size, vips::VImage::option()->set("Q", kJpegQuality)->set("strip", true));
    std::string out(static_cast<const char*>(buf), size);
    g_free(buf);
    return out;
}

vips::VImage thumbnailOf(const std::string& path, int page, int side) {
    // Shrink on load: a 1,000-scan list never decodes a scan at full size for this.
    std::string options = page > 1 ? "page=" + std::to_string(page - 1) : std::string();
    return vips::VImage::thumbnail(path.c_str(), side, vips::VImage::option()
                                                           ->set("height", side)
                                                           ->set("size", VIPS_SIZE_DOWN)
                                                           ->set("option_string", options.c_str()));
}

template <class Fn>
auto vipsGuarded(const std::string& what, Fn&& fn) {
    try {
        return fn();
    } catch (const vips::VError& e) {
        vips_error_clear();
        throw ImageError(what + ": " + decoderReason(e.what()));
    }
}

std::string str(const ordered_json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

TurnedRect rectOf(const ordered_json& j) {
    return TurnedRect{j.at("cx").get<double>(), j.at("cy").get<double>(), j.at("w").get<double>(),
                      j.at("h").get<double>(), j.at("angle_deg").get<double>() * kPi / 180.0};
}

PhotoMeta metaOf(const ordered_json& j) {
    PhotoMeta m;
    if (!j.is_object()) return m;
    m.date = str(j, "date");
    m.dateKind = j.contains("date_kind") ? str(j, "date_kind") : "unknown";
    m.place = str(j, "place");
    m.caption = str(j, "caption");
    m.notes = str(j, "notes");
    if (j.contains("people") && j["people"].is_array())
        for (const auto& p : j["people"])
            if (p.is_string()) m.people.push_back(p.get<std::string>());
    return m;
}

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The XMP date of what a person wrote: the full date when it is exact
// (YYYY, YYYY-MM or YYYY-MM-DD), else the first year in the text.
std::string xmpDate(const PhotoMeta& m) {
    const std::string& d = m.date;
    auto digits = [&](size_t at, size_t n) {
        if (at + n > d.size()) return false;
        for (size_t i = at; i < at + n; ++i)
            if (!std::isdigit(static_cast<unsigned char>(d[i]))) return false;
        return true;
    };
    if (m.dateKind == "exact" && digits(0, 4)) {
        size_t n = digits(5, 2) && d[4] == '-' ? (digits(8, 2) && d[7] == '-' ? 10 : 7) : 4;
        return d.substr(0, n);
    }
    for (size_t i = 0; i + 4 <= d.size(); ++i)
        if (digits(i, 4) && (i + 4 == d.size() || !std::isdigit(static_cast<unsigned char>(d[i + 4]))))
            return d.substr(i, 4);
    return {};
}

std::string csvField(const std::string& v) {
    if (v.find_first_of(",\"\n\r") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

std::string scanJpeg(const std::string& path, int page, int maxSide) {
    initImageLibrary(nullptr);
    return vipsGuarded(path, [&] { return jpegOf(thumbnailOf(path, page, maxSide > 0 ? maxSide : VIPS_MAX_COORD)); });
}

std::string thumbnailJpeg(const std::string& root, const ScanState& s) {
    std::string cached = thumbPath(root, s.id);
    SourceStamp thumb = stampOf(cached), scan = stampOf((fs::path(root) / s.file).string());
    if (thumb.size > 0 && thumb.mtimeNs >= scan.mtimeNs) {
        std::ifstream in(cached, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string jpeg = scanJpeg((fs::path(root) / s.file).string(), s.page, kThumbSide);
    std::error_code ec;
    fs::create_directories(fs::path(cached).parent_path(), ec);
    try {
        writeTextAtomic(cached, jpeg, AtomicFile::Claim::Rewritten);
    } catch (const ImageError&) {
        // a read-only sidecar still serves its thumbnails, made anew
    }
    return jpeg;
}

std::vector<PhotoToCut> photosToCut(const ScanState& s, CropTo cropTo) {
    std::vector<PhotoToCut> out;
    const ordered_json none = ordered_json::array();
    const ordered_json& answers = s.answer.is_object() && s.answer.contains("photos") ? s.answer["photos"] : none;
    auto grayAt = [&](size_t k) { return k < answers.size() && str(answers[k], "tone") == "gray"; };
    if (s.edit.is_object()) {
        const ordered_json& photos = s.edit.at("photos");
        for (size_t k = 0; k < photos.size(); ++k) {
            const ordered_json& p = photos[k];
            PhotoToCut c;
            c.index = static_cast<int>(k) + 1;
            bool picture = cropTo == CropTo::Picture && p.contains("picture") && p["picture"].is_object();
            c.rect = rectOf(picture ? p["picture"] : p);
            c.quarterTurns = p.value("quarter_turns", 0);
            c.gray = grayAt(k);
            c.meta = metaOf(p.value("meta", ordered_json(nullptr)));
            out.push_back(c);
        }
        return out;
    }
    if (!s.answer.is_object() || !s.answer.value("holds_photos", true)) return out;
    for (size_t k = 0; k < answers.size(); ++k) {
        PhotoToCut c;
        c.index = answers[k].value("index", static_cast<int>(k) + 1);
        bool picture = cropTo == CropTo::Picture && answers[k].contains("picture");
        c.rect = rectOf(picture ? answers[k]["picture"] : answers[k]);
        c.gray = grayAt(k);
        out.push_back(c);
    }
    return out;
}

std::string xmpPacket(const PhotoMeta& m) {
    std::string body;
    if (!m.caption.empty())
        body += "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + xmlEscaped(m.caption) +
                "</rdf:li></rdf:Alt></dc:description>\n";
    std::string date = xmpDate(m);
    if (!date.empty()) body += "   <dc:date><rdf:Seq><rdf:li>" + date + "</rdf:li></rdf:Seq></dc:date>\n";
    if (!m.people.empty()) {
        body += "   <Iptc4xmpExt:PersonInImage><rdf:Bag>";
        for (const std::string& p : m.people) body += "<rdf:li>" + xmlEscaped(p) + "</rdf:li>";
        body += "</rdf:Bag></Iptc4xmpExt:PersonInImage>\n";
    }
    if (!m.place.empty()) body += "   <Iptc4xmpCore:Location>" + xmlEscaped(m.place) + "</Iptc4xmpCore:Location>\n";
    if (!m.notes.empty()) body += "   <ra:Notes>" + xmlEscaped(m.notes) + "</ra:Notes>\n";
    if (!m.date.empty())
        body += "   <ra:DateText>" + xmlEscaped(m.date) + "</ra:DateText>\n   <ra:DateKind>" + xmlEscaped(m.dateKind) +
                "</ra:DateKind>\n";
    if (body.empty()) return {};
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           "    xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\"\n"
           "    xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\"\n"
           "    xmlns:ra=\"http://ns.region-analyze.invalid/review/1.0/\">\n" +
           body +
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

std::vector<std::pair<std::string, std::string>> exifFields(const PhotoMeta& m) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!m.caption.empty()) out.emplace_back("exif-ifd0-ImageDescription", m.caption);
    // EXIF has no approximate date: only an exact day goes there.
    std::string d = xmpDate(m);
    if (m.dateKind == "exact" && d.size() == 10)
        out.emplace_back("exif-ifd2-DateTimeOriginal", d.substr(0, 4) + ":" + d.substr(5, 2) + ":" + d.substr(8, 2) + " 00:00:00");
    return out;
}

std::vector<std::string> writeScanCrops(const std::string& root, const std::string& cropDir, const ScanState& s,
                                        const RunOptions& run) {
    fs::path scanPath = fs::path(root) / s.file;
    ReadOptions read;
    read.renderDpi = run.dpiOverride > 0 ? run.dpiOverride : run.renderDpi;
    read.renderDpiFixed = run.dpiOverride > 0;
    read.fallbackDpi = run.fallbackDpi;
    ScanFile file(scanPath.string(), read);
    ScanPage page = file.readPage(s.page);
    const ordered_json& a = s.answer.is_object() ? s.answer : ordered_json::object();
    WriteSettings ws;
    ws.format = outputFormatFor(run.outputFormat, page.format);
    ws.quality = run.quality;
    OutputMetadata base;
    bool fromFile = a.value("dpi_source", "") == "file" && page.meta.dpiX > 0.0;
    base.dpiX = fromFile ? page.meta.dpiX : a.value("dpi", 0.0);
    base.dpiY = fromFile && page.meta.dpiY > 0.0 ? page.meta.dpiY : base.dpiX;
    base.iccProfile = page.meta.iccProfile;
    base.exif = page.meta.exif;
    double marginPx = run.marginMm * base.dpiX / 25.4;

    const fs::path top = fs::path(root) / cropDir;
    const std::string subdir = fs::path(s.file).parent_path().generic_string();
    std::error_code ec;
    fs::create_directories(top / subdir, ec);
    markOutputFolder(top.string());
    CropFolder folder(top.string());
    const std::string stem = fileStem(s.file);
    CropSet set;
    set.source = stampOf(scanPath.string());
    set.options = s.options;
    set.pages = file.pages();
    set.edited = s.edit.is_object();
    auto cutFor = [&](bool gray) {
        CutSettings cut;
        cut.interpolation = run.interpolation;
        cut.threads = run.outputThreads;
        cut.gray = gray && !run.keepRgb;
        cut.bytes = page.full.bytes == 2 && holdsSixteenBits(ws.format) ? 2 : 1;
        return cut;
    };
    std::vector<std::unique_ptr<AtomicFile>> pending;
    for (const PhotoToCut& p : photosToCut(s, run.cropTo)) {
        std::string name = (fs::path(subdir) / (cropName(run.nameTemplate, stem, s.page, set.pages, p.index) +
                                                 extensionOf(ws.format))).generic_string();
        // A quarter turn clockwise of the result is the box turned back by 90 degrees, its sides swapped.
        TurnedRect r = p.rect;
        r.w += 2.0 * marginPx;
        r.h += 2.0 * marginPx;
        if (p.quarterTurns % 2) std::swap(r.w, r.h);
        r.angle -= p.quarterTurns * kPi / 2.0;
        CutSettings cut = cutFor(p.gray);
        OutputMetadata meta = base;
        meta.xmp = xmpPacket(p.meta);
        meta.exifFields = exifFields(p.meta);
        pending.push_back(writeImagePending((top / name).string(), cutOut(page.full, r, cut), meta, ws,
                                            AtomicFile::Claim::Rewritten));
        set.files.push_back(name);
    }
    // A text page (and the text around a mixed page's photos) upright beside them, as the batch writes it.
    const std::string cls = s.edit.is_object() ? str(s.edit, "class") : str(a, "class");
    const int quarter = s.edit.is_object() ? s.edit.value("orientation_deg", 0)
                        : a.contains("orientation_deg") && a["orientation_deg"].is_number_integer() ? a["orientation_deg"].get<int>()
                                                                                                     : 0;
    const double skew = a.contains("skew_deg") && a["skew_deg"].is_number() ? a["skew_deg"].get<double>() : 0.0;
    if ((cls == "text" || cls == "mixed") && (skew != 0.0 || quarter != 0)) {
        std::string name = (fs::path(subdir) / (stem + (set.pages > 1 ? "_p" + std::to_string(s.page) : std::string()) +
                                                 "_page" + extensionOf(ws.format))).generic_string();
        CutSettings cut = cutFor(str(a, "color_type_name") == "itGray");
        pending.push_back(writeImagePending((top / name).string(), deskew(page.full, skew * kPi / 180.0, quarter, cut),
                                            base, ws, AtomicFile::Claim::Rewritten));
        set.files.push_back(name);
    }
    std::vector<std::string> relative;
    for (const std::string& f : set.files) relative.push_back((fs::path(cropDir) / f).generic_string());
    folder.replace(cropSetKey(subdir, stem, s.page), std::move(pending), set);
    folder.save();
    return relative;
}

std::vector<std::string> exportProject(const std::string& root, const std::string& cropDir,
                                       const std::vector<ScanState>& scans) {
    initImageLibrary(nullptr);
    fs::path dir = fs::path(root) / cropDir;
    std::error_code ec;
    fs::create_directories(dir, ec);
    markOutputFolder(dir.string());
    std::string csv = "crop,scan,page,photo,status,date,date_kind,place,caption,people,notes\n";
    ordered_json manifest = ordered_json::array();
    std::string html =
        "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Contact sheet</title><style>"
        "body{font-family:sans-serif}figure{display:inline-block;width:250px;margin:8px;vertical-align:top}"
        "img{max-width:240px;max-height:240px}figcaption{font-size:12px}</style></head><body>\n";
    std::vector<vips::VImage> cells;
    for (const ScanState& s : scans) {
        std::vector<PhotoToCut> photos = photosToCut(s, CropTo::Print);
        for (size_t k = 0; k < s.written.size(); ++k) {
            PhotoMeta m = k < photos.size() ? photos[k].meta : PhotoMeta();
            std::string people;
            for (const std::string& p : m.people) people += (people.empty() ? "" : "; ") + p;
            const std::string& crop = s.written[k];
            csv += csvField(crop) + "," + csvField(s.file) + "," + std::to_string(s.page) + "," + std::to_string(k + 1) +
                   "," + statusName(s.status) + "," + csvField(m.date) + "," + csvField(m.dateKind) + "," +
                   csvField(m.place) + "," + csvField(m.caption) + "," + csvField(people) + "," + csvField(m.notes) + "\n";
            manifest.push_back({{"crop", crop}, {"scan", s.file}, {"page", s.page}, {"photo", k + 1},
                                {"status", statusName(s.status)}, {"date", m.date}, {"date_kind", m.dateKind},
                                {"place", m.place}, {"caption", m.caption}, {"people", m.people}, {"notes", m.notes}});
            std::string caption = m.caption.empty() ? fs::path(crop).filename().string() : m.caption;
            if (!m.date.empty()) caption += " (" + m.date + ")";
            std::string rel = fs::path(crop).lexically_relative(cropDir).generic_string();
            html += "<figure><img src=\"" + xmlEscaped(rel) + "\" alt=\"\"><figcaption>" + xmlEscaped(caption) +
                    "</figcaption></figure>\n";
            vipsGuarded(crop, [&] {
                vips::VImage thumb = thumbnailOf((fs::path(root) / crop).string(), 1, kSheetCell);
                if (thumb.bands() < 3) thumb = thumb.colourspace(VIPS_INTERPRETATION_sRGB);
                if (thumb.has_alpha()) thumb = thumb.flatten(vips::VImage::option()->set("background", 255.0));
                thumb = thumb.cast(VIPS_FORMAT_UCHAR);
                vips::VImage text = vips::VImage::text(xmlEscaped(caption).c_str(), vips::VImage::option()
                                                                                        ->set("width", kSheetCell)
                                                                                        ->set("height", kSheetCaption - 8)
                                                                                        ->set("dpi", 96));
                // vips_text gives ink on black: inverted, black on white
                vips::VImage inv = (255 - text).cast(VIPS_FORMAT_UCHAR);
                vips::VImage ink = inv.bandjoin(inv).bandjoin(inv);
                vips::VImage cell = vips::VImage::black(kSheetCell + 16, kSheetCell + kSheetCaption,
                                                        vips::VImage::option()->set("bands", 3))
                                        .new_from_image(std::vector<double>{255.0, 255.0, 255.0})
                                        .cast(VIPS_FORMAT_UCHAR);
                cell = cell.insert(thumb, (kSheetCell + 16 - thumb.width()) / 2, (kSheetCell - thumb.height()) / 2 + 4);
                cell = cell.insert(ink, 8, kSheetCell + 8);
                cells.push_back(cell);
                return 0;
            });
        }
    }
    html += "</body></html>\n";
    std::vector<std::string> out;
    auto put = [&](const char* name, const std::string& text) {
        writeTextAtomic((dir / name).string(), text, AtomicFile::Claim::Rewritten);
        out.push_back((fs::path(cropDir) / name).generic_string());
    };
    put("manifest.csv", csv);
    put("manifest.json", manifest.dump(2) + "\n");
    put("contact.html", html);
    if (!cells.empty()) {
        std::string png = vipsGuarded("contact sheet", [&] {
            vips::VImage sheet = vips::VImage::arrayjoin(cells, vips::VImage::option()
                                                                    ->set("across", std::min<int>(kSheetColumns, static_cast<int>(cells.size())))
                                                                    ->set("background", std::vector<double>{255.0}));
            void* buf = nullptr;
            size_t size = 0;
            sheet.write_to_buffer(".png", &buf, &size);
            std::string bytes(static_cast<const char*>(buf), size);
            g_free(buf);
            return bytes;
        });
        put("contact.png", png);
    }
    return out;
}

}  // namespace ra_tool
