#include "pdf_pages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace ra_tool {

namespace {

// A scan placed with a small margin still counts; a picture on a page of
// text does not.
constexpr double kScanCover = 0.9;
// How far from a multiple of 90 degrees an image may be turned (as a share
// of its scale) and still be a straight scan.
constexpr double kStraight = 1e-3;
// Forms inside forms: deeper is taken as something else than a scan.
constexpr int kMaxFormDepth = 8;
constexpr double kUnitsPerInch = 72.0;

struct Drawing {
    int images = 0;
    bool otherPaint = false;  // anything visible besides images
    QPDFMatrix placed;        // where the image's unit square lands on the page
    long long width = 0, height = 0;
    bool settled() const { return otherPaint || images > 1; }
};

// Follows what a content stream paints, as far as telling a scan goes.
class ContentScan : public QPDFObjectHandle::ParserCallbacks {
public:
    ContentScan(QPDFObjectHandle resources, const QPDFMatrix& ctm, int textMode, int depth, Drawing* out)
        : resources_(std::move(resources)), state_{ctm, textMode}, depth_(depth), out_(out) {}

    void handleObject(QPDFObjectHandle object) override {
        if (!object.isOperator()) {
            operands_.push_back(object);
            return;
        }
        apply(object.getOperatorValue());
        operands_.clear();
        if (out_->settled()) terminateParsing();
    }
    void handleEOF() override {}

private:
    struct State {
        QPDFMatrix ctm;
        int textMode;
    };
    QPDFObjectHandle resources_;
    State state_;
    std::vector<State> saved_;
    std::vector<QPDFObjectHandle> operands_;
    int depth_;
    Drawing* out_;

    double number(size_t fromEnd) {
        QPDFObjectHandle& o = operands_[operands_.size() - fromEnd];
        return o.isNumber() ? o.getNumericValue() : 0.0;
    }

    void apply(const std::string& op) {
        static const char* const kPaints[] = {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "sh", "BI"};
        static const char* const kShows[] = {"Tj", "TJ", "'", "\""};
        if (op == "q") saved_.push_back(state_);
        else if (op == "Q" && !saved_.empty()) state_ = saved_.back(), saved_.pop_back();
        else if (op == "cm" && operands_.size() >= 6)
            state_.ctm.concat(QPDFMatrix(number(6), number(5), number(4), number(3), number(2), number(1)));
        else if (op == "Tr" && !operands_.empty()) state_.textMode = static_cast<int>(number(1));
        else if (op == "Do" && !operands_.empty() && operands_.back().isName()) draw(operands_.back().getName());
        for (const char* p : kPaints) out_->otherPaint = out_->otherPaint || op == p;
        // Modes 3 and 7 paint nothing: the text layer that OCR lays over a scan.
        bool visibleText = state_.textMode != 3 && state_.textMode != 7;
        for (const char* s : kShows) out_->otherPaint = out_->otherPaint || (op == s && visibleText);
    }

    void draw(const std::string& name) {
        QPDFObjectHandle xobjects = resources_.isDictionary() ? resources_.getKey("/XObject") : QPDFObjectHandle();
        if (!xobjects.isDictionary()) return;
        QPDFObjectHandle x = xobjects.getKey(name);
        if (!x.isStream()) return;
        QPDFObjectHandle dict = x.getDict();
        QPDFObjectHandle subtype = dict.getKey("/Subtype");
        std::string kind = subtype.isName() ? subtype.getName() : "";
        if (kind == "/Image") {
            ++out_->images;
            out_->placed = state_.ctm;
            QPDFObjectHandle w = dict.getKey("/Width"), h = dict.getKey("/Height");
            out_->width = w.isInteger() ? w.getIntValue() : 0;
            out_->height = h.isInteger() ? h.getIntValue() : 0;
        } else if (kind == "/Form") {
            if (depth_ >= kMaxFormDepth) {
                out_->otherPaint = true;
                return;
            }
            QPDFMatrix ctm = state_.ctm;
            QPDFObjectHandle matrix = dict.getKey("/Matrix");
            if (matrix.isMatrix()) ctm.concat(QPDFMatrix(matrix.getArrayAsMatrix()));
            QPDFObjectHandle resources = dict.getKey("/Resources");
            ContentScan inner(resources.isDictionary() ? resources : resources_, ctm, state_.textMode, depth_ + 1, out_);
            QPDFObjectHandle::parseContentStream(x, &inner);
        }
    }
};

QPDFObjectHandle::Rectangle normalised(QPDFObjectHandle::Rectangle r) {
    return {std::min(r.llx, r.urx), std::min(r.lly, r.ury), std::max(r.llx, r.urx), std::max(r.lly, r.ury)};
}

double area(const QPDFObjectHandle::Rectangle& r) {
    return std::max(0.0, r.urx - r.llx) * std::max(0.0, r.ury - r.lly);
}

QPDFObjectHandle::Rectangle overlap(const QPDFObjectHandle::Rectangle& a, const QPDFObjectHandle::Rectangle& b) {
    return {std::max(a.llx, b.llx), std::max(a.lly, b.lly), std::min(a.urx, b.urx), std::min(a.ury, b.ury)};
}

// What the renderer shows: the CropBox within the MediaBox.
bool shownBox(QPDFPageObjectHelper& page, QPDFObjectHandle::Rectangle* box) {
    QPDFObjectHandle media = page.getMediaBox(), crop = page.getCropBox();
    if (!media.isRectangle()) return false;
    *box = normalised(media.getArrayAsRectangle());
    if (crop.isRectangle()) *box = overlap(*box, normalised(crop.getArrayAsRectangle()));
    return area(*box) > 0.0;
}

double scanDpi(QPDFPageObjectHelper& page, double userUnit) {
    Drawing d;
    ContentScan scan(page.getAttribute("/Resources", false), QPDFMatrix(), 0, 0, &d);
    page.parseContents(&scan);
    QPDFObjectHandle::Rectangle box;
    if (d.images != 1 || d.otherPaint || d.width < 1 || d.height < 1 || !shownBox(page, &box)) return 0.0;
    const QPDFMatrix& m = d.placed;
    double scale = std::max({std::fabs(m.a), std::fabs(m.b), std::fabs(m.c), std::fabs(m.d)});
    bool upright = std::fabs(m.b) <= kStraight * scale && std::fabs(m.c) <= kStraight * scale;
    bool turned = std::fabs(m.a) <= kStraight * scale && std::fabs(m.d) <= kStraight * scale;
    if (!(scale > 0.0) || !(upright || turned)) return 0.0;
    QPDFObjectHandle::Rectangle drawn = normalised(m.transformRectangle({0.0, 0.0, 1.0, 1.0}));
    if (area(overlap(drawn, box)) < kScanCover * area(box)) return 0.0;
    // Pixels per unit along the page's x and y; a page is rendered alike in both.
    double w = static_cast<double>(d.width), h = static_cast<double>(d.height);
    double alongX = upright ? w / std::fabs(m.a) : h / std::fabs(m.c);
    double alongY = upright ? h / std::fabs(m.d) : w / std::fabs(m.b);
    return std::max(alongX, alongY) * kUnitsPerInch / userUnit;
}

double userUnitOf(QPDFPageObjectHelper& page) {
    QPDFObjectHandle unit = page.getObjectHandle().getKey("/UserUnit");
    double u = unit.isNumber() ? unit.getNumericValue() : 1.0;
    return u > 0.0 && std::isfinite(u) ? u : 1.0;
}

}  // namespace

struct PdfDocument::Parsed {
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
    std::vector<bool> alone;  // the page may be written out on its own
    std::mutex one;           // QPDF keeps caches: one page at a time
};

PdfDocument::PdfDocument(std::unique_ptr<Parsed> parsed) : parsed_(std::move(parsed)) {}
PdfDocument::~PdfDocument() = default;

std::unique_ptr<PdfDocument> PdfDocument::read(const uint8_t* data, size_t size, std::vector<PdfPage>* pages) {
    pages->clear();
    try {
        auto parsed = std::make_unique<Parsed>();
        QPDF& pdf = parsed->pdf;
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("input", reinterpret_cast<const char*>(data), size);
        // What a page inherits from the tree is its own once it stands alone.
        pdf.pushInheritedAttributesToPage();
        parsed->pages = QPDFPageDocumentHelper(pdf).getAllPages();
        // A file that had to be repaired, or whose strings are encrypted,
        // might not be read the same way by the renderer once rewritten.
        bool rewritable = !pdf.anyWarnings() && !pdf.isEncrypted();
        std::map<QPDFObjGen, QPDFXRefEntry> xref = pdf.getXRefTable();
        for (QPDFPageObjectHelper& page : parsed->pages) {
            PdfPage p;
            p.userUnit = userUnitOf(page);
            // A page whose content cannot be followed is rendered as any other.
            try {
                p.scanDpi = scanDpi(page, p.userUnit);
            } catch (const std::exception&) {
                p.scanDpi = 0.0;
            }
            // A page repeated in the tree is copied by the reader: not in the file.
            parsed->alone.push_back(rewritable && xref.count(page.getObjectHandle().getObjGen()) > 0);
            pages->push_back(p);
        }
        return std::unique_ptr<PdfDocument>(new PdfDocument(std::move(parsed)));
    } catch (const std::exception&) {
        pages->clear();
        return nullptr;
    }
}

std::string PdfDocument::pageAlone(size_t index) const {
    std::lock_guard<std::mutex> lock(parsed_->one);
    if (index >= parsed_->pages.size() || !parsed_->alone[index]) return {};
    try {
        QPDF out;
        out.emptyPDF();
        out.setSuppressWarnings(true);
        QPDFPageDocumentHelper(out).addPage(parsed_->pages[index], false);
        // Optional content decides what is visible.
        QPDFObjectHandle visible = parsed_->pdf.getRoot().getKey("/OCProperties");
        if (!visible.isNull()) out.getRoot().replaceKey("/OCProperties", out.copyForeignObject(visible));
        QPDFWriter writer(out);
        writer.setOutputMemory();
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);  // streams copied as they are
        writer.write();
        std::shared_ptr<Buffer> bytes = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
    } catch (const std::exception&) {
        return {};  // the whole file then, as the renderer reads it
    }
}

size_t OwnedBytes::read(uint64_t at, uint8_t* out, size_t n) const {
    if (at >= bytes_.size()) return 0;
    size_t done = std::min(n, bytes_.size() - static_cast<size_t>(at));
    std::memcpy(out, bytes_.data() + at, done);
    return done;
}

}  // namespace ra_tool
