/*
 * Turns a theme folder's image and atlas.json into one texture and a map of slices keyed by
 * element and state. load() drops the old atlas, decodes the image, creates the texture if a
 * renderer is attached, then passes the JSON text to parseSlices(), which needs the image size to
 * turn pixel rectangles into texture fractions. Failure at any of these steps leaves the manager
 * empty. The static name functions map the JSON's words to the enums that find() later looks up.
 */
#include "lumo/themes/AtlasManager.h"

#include "lumo/Renderer.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>
#include <stb_image.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lumo {

// Detaching zeroes the handle, so a later clear() has no texture to destroy. The slices stay
// readable, though isLoaded() turns false.
void AtlasManager::setRenderer(Renderer* renderer) {
    if (!renderer) {
        texture_ = 0;
        loaded_ = false;
    }
    renderer_ = renderer;
}

void AtlasManager::clear() {
    if (loaded_ && texture_ != 0 && renderer_) renderer_->destroyTexture(texture_);
    texture_ = 0;
    loaded_ = false;
    slices_.clear();
}

bool AtlasManager::load(const std::string& dir, float scale) {
    clear();
    namespace fs = std::filesystem;
    fs::path image = fs::path(dir) / "atlas.png";
    if (scale >= 1.5f && fs::exists(fs::path(dir) / "atlas@2x.png")) image = fs::path(dir) / "atlas@2x.png";

    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load(image.string().c_str(), &w, &h, &channels, 4);
    if (!pixels) {
        spdlog::warn("AtlasManager: failed to load {}", image.string());
        return false;
    }
    // Without a renderer yet the slices are still read and checked; the owner reloads once one is attached.
    if (renderer_) texture_ = renderer_->createTexture(pixels, w, h);
    stbi_image_free(pixels);
    // Set before the JSON is read because clear() destroys the texture only while this is true;
    // the failure paths below rely on that to release it.
    loaded_ = true;

    const fs::path jsonPath = fs::path(dir) / "atlas.json";
    std::ifstream in(jsonPath, std::ios::binary);
    if (!in) {
        spdlog::warn("AtlasManager: failed to open {}", jsonPath.string());
        clear();
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!parseSlices(text.str(), static_cast<float>(w), static_cast<float>(h))) {
        clear();
        return false;
    }
    spdlog::info("AtlasManager: loaded {} ({} slices)", image.string(), slices_.size());
    return true;
}

bool AtlasManager::parseSlices(const std::string& json, float imageWidth, float imageHeight) {
    slices_.clear();
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes;
    // both values are divisors below.
    if (!(imageWidth > 0) || !(imageHeight > 0)) return false;
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& e) {
        spdlog::warn("AtlasManager: JSON parse error: {}", e.what());
        return false;
    }
    if (!root.is_object() || !root.contains("slices") || !root["slices"].is_array()) return false;
    for (const auto& entry : root["slices"]) {
        // The try sits inside the loop, so a missing field or wrong type costs one entry and the
        // rest still load.
        try {
            if (!entry.is_object()) throw std::runtime_error("slice entry is not an object");
            const std::string element = entry.at("element").get<std::string>();
            const std::string state = entry.value("state", std::string("normal"));
            const float x = entry.at("x").get<float>(), y = entry.at("y").get<float>();
            const float w = entry.at("w").get<float>(), h = entry.at("h").get<float>();
            auto border = [&](const char* key) {
                // An absent border is 0, while one that is present but not a number throws and
                // drops the whole slice. Fractions are cut: 12.7 gives 12, and -3 or 70000 gives
                // 0.
                if (!entry.contains(key)) return 0;
                // A border wider than any image is a broken file, not a reason to overflow the int.
                const double value = entry.at(key).get<double>();
                return value > 0.0 && value < 65536.0 ? static_cast<int>(value) : 0;
            };
            // In a 512 by 256 image, a slice at x 128, y 64 sized 32 by 16 gets u 0.25, v 0.25, uw
            // 0.0625 and vh 0.0625, and keeps 32 and 16 as its pixel size.
            AtlasSlice s{x / imageWidth, y / imageHeight, w / imageWidth, h / imageHeight,
                         border("borderTop"), border("borderRight"), border("borderBottom"), border("borderLeft"),
                         w, h};
            // When two entries resolve to the same element and state, the later one wins.
            slices_[{static_cast<int>(elementFromName(element)), static_cast<int>(stateFromName(state))}] = s;
        } catch (const std::exception& e) {
            spdlog::warn("AtlasManager: skipping malformed slice entry: {}", e.what());
        }
    }
    // An atlas without one usable slice counts as a failure, which makes load() release the
    // texture too.
    return !slices_.empty();
}

// Matches the exact pair, with no fallback to the normal state, and gives null when there is none.
// The pointer lasts until the slices are next cleared or parsed.
const AtlasSlice* AtlasManager::find(SkinElement e, SkinState s) const {
    auto it = slices_.find({static_cast<int>(e), static_cast<int>(s)});
    return it == slices_.end() ? nullptr : &it->second;
}

SkinElement AtlasManager::elementFromName(const std::string& name) {
    static const std::unordered_map<std::string, SkinElement> kNames{
        {"button", SkinElement::Button},
        {"input_frame", SkinElement::InputFrame},
        {"window_background", SkinElement::WindowBackground},
        {"window_bg", SkinElement::WindowBackground},
        {"title_bar", SkinElement::TitleBar},
        {"tab_button", SkinElement::TabButton},
        {"scrollbar", SkinElement::Scrollbar},
        {"scrollbar_grab", SkinElement::ScrollbarGrab},
        {"menu_bar", SkinElement::MenuBar},
        {"tooltip", SkinElement::Tooltip},
        {"separator", SkinElement::Separator},
        {"panel", SkinElement::Panel},
        {"modal_background", SkinElement::ModalBackground},
    };
    auto it = kNames.find(name);
    return it == kNames.end() ? SkinElement::Button : it->second;
}

SkinState AtlasManager::stateFromName(const std::string& name) {
    if (name == "hovered") return SkinState::Hovered;
    if (name == "active") return SkinState::Active;
    if (name == "selected") return SkinState::Selected;
    if (name == "disabled") return SkinState::Disabled;
    return SkinState::Normal;
}

} // namespace lumo
