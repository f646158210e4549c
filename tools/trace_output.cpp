#include "trace_output.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "image_io.h"
#include "image_write.h"

namespace ra_tool {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

TraceRecorder::TraceRecorder() : sink_{this, &TraceRecorder::onEvent, &TraceRecorder::onImage} {}

void TraceRecorder::onEvent(void* user, const RA_TRACE_EVENT* e) {
    json j{{"stage", e->stage}, {"reason", e->reason}, {"code", e->code}, {"subject", e->subject}};
    j["rect"] = e->hasRect ? json::array({e->rect[0], e->rect[1], e->rect[2], e->rect[3], e->rect[4]}) : json(nullptr);
    json figures = json::object();
    for (int32_t k = 0; k < e->figureCount; ++k) figures[e->figures[k].name] = e->figures[k].value;
    j["figures"] = figures;
    static_cast<TraceRecorder*>(user)->events_.push_back(j.dump(-1, ' ', false, json::error_handler_t::replace));
}

void TraceRecorder::onImage(void* user, const RA_TRACE_IMAGE* image) {
    TraceRecorder& self = *static_cast<TraceRecorder*>(user);
    Image copy{image->name, image->scale, PixelImage(image->width, image->height, image->channels, 1),
               self.events_.size()};
    const size_t row = static_cast<size_t>(image->width) * static_cast<size_t>(image->channels);
    for (int32_t y = 0; y < image->height; ++y)
        std::memcpy(copy.pixels.mutableData() + static_cast<size_t>(y) * row,
                    image->pixels + static_cast<size_t>(y) * image->rowBytes, row);
    self.images_.push_back(std::move(copy));
}

std::string TraceRecorder::write(const std::string& directory, const std::string& name) const {
    const fs::path folder = fs::path(directory) / name;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw ImageError("cannot create directory " + folder.string() + ": " + ec.message());
    json images = json::array();
    for (size_t k = 0; k < images_.size(); ++k) {
        const Image& image = images_[k];
        const std::string number = (k + 1 < 10 ? "0" : "") + std::to_string(k + 1);
        const std::string file = number + "_" + image.name + ".png";
        writeImageAtomic((folder / file).string(), image.pixels, OutputMetadata{}, WriteSettings{});
        images.push_back(
            json{{"name", image.name}, {"file", file}, {"scale", image.scale}, {"after_event", image.afterEvent}});
    }
    std::ofstream out(folder / "trace.json");
    out << "{\"events\": [";
    for (size_t k = 0; k < events_.size(); ++k) out << (k ? ",\n  " : "\n  ") << events_[k];
    out << "\n], \"images\": " << images.dump() << "}\n";
    if (!out) throw ImageError("cannot write " + (folder / "trace.json").string());
    return folder.string();
}

std::string traceName(const std::string& path, int page, int pages) {
    std::string name;
    for (char c : path) name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    while (!name.empty() && name.front() == '_') name.erase(name.begin());
    if (name.empty()) name = "stdin";
    if (pages > 1) name += "_page" + std::to_string(page);
    return name;
}

}  // namespace ra_tool
