#pragma once

#include <cstdint>
#include <list>

namespace lumo {

class Context;
class LumoHost;
class Overlay;

// Shows hosted views in a Context: an open view becomes a centred Modal (or a PopoverPanel at its anchor), is
// rebuilt when it marks itself dirty, and is closed when its open flag clears. When the Context drops every layer
// (a new root, clearLayers) the views keep their open flags and get a fresh layer on the next frame.
// The owner calls frame() once per frame before the Context's frame.
class ViewHost {
public:
    explicit ViewHost(Context& context);
    ViewHost(const ViewHost&) = delete;
    ViewHost& operator=(const ViewHost&) = delete;
    ~ViewHost();

    // Attaches the view to this Context; the view must outlive the host or be removed first.
    void add(LumoHost& view);
    void remove(LumoHost& view);
    void frame();
    // A view has a layer now (it may be fading out after the user closed it).
    bool anyShown() const;
    // The next frame has work: a view wants to open, close or be rebuilt.
    bool pending() const;

private:
    struct Entry {
        LumoHost* view = nullptr;
        Overlay* overlay = nullptr;
        bool built = false;
        // The Context's layer generation when the layer was added.
        uint64_t generation = 0;
    };

    void show(Entry& e);
    void rebuild(Entry& e);
    void hide(Entry& e);
    bool layerAlive(const Entry& e) const;
    void forgetLayer(Entry& e);

    Context& context_;
    // A list: the layers' close callbacks point at entries, which must not move.
    std::list<Entry> entries_;
};

} // namespace lumo
