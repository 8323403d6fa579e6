#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace lumo {

class Renderer;

enum class SkinElement : int {
    Button = 0,
    InputFrame,
    WindowBackground,
    TitleBar,
    TabButton,
    Scrollbar,
    ScrollbarGrab,
    MenuBar,
    Tooltip,
    Separator,
    Panel,
    ModalBackground,
};

enum class SkinState : int { Normal = 0, Hovered, Active, Selected, Disabled };

struct SliceKey {
    int element = 0;
    int state = 0;
    bool operator==(const SliceKey&) const = default;
};

struct SliceKeyHash {
    size_t operator()(const SliceKey& k) const { return static_cast<size_t>(k.element) * 31u + static_cast<size_t>(k.state); }
};

struct AtlasSlice {
    float u = 0, v = 0, uw = 0, vh = 0;  // texture coordinates of the slice rectangle
    int borderTop = 0, borderRight = 0, borderBottom = 0, borderLeft = 0;
    float width = 0, height = 0;  // image pixels
};

// A theme folder's skin atlas: the image as a texture and its named slices. No control draws from it yet; it is
// validated, logged and held while its theme is active. Textures go through the renderer, when one is attached.
class AtlasManager final {
public:
    AtlasManager() = default;
    AtlasManager(const AtlasManager&) = delete;
    AtlasManager& operator=(const AtlasManager&) = delete;

    // The renderer that owns the atlas texture; null detaches without deleting (the renderer frees its textures).
    void setRenderer(Renderer* renderer);
    bool load(const std::string& dir, float scale);
    void clear();
    bool parseSlices(const std::string& json, float imageWidth, float imageHeight);

    static SkinElement elementFromName(const std::string& name);
    static SkinState stateFromName(const std::string& name);

    const std::unordered_map<SliceKey, AtlasSlice, SliceKeyHash>& slices() const { return slices_; }
    const AtlasSlice* find(SkinElement e, SkinState s) const;
    uint32_t texture() const { return texture_; }
    bool isLoaded() const { return loaded_; }

private:
    std::unordered_map<SliceKey, AtlasSlice, SliceKeyHash> slices_;
    uint32_t texture_ = 0;
    bool loaded_ = false;
    Renderer* renderer_ = nullptr;
};

} // namespace lumo
