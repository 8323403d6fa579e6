#pragma once

#include <functional>
#include <list>
#include <memory>

namespace lumo {

class Context;
class LumoHost;
class Overlay;

// Shows hosted views in a Context: an open view becomes a centred Modal (or a pop-over layer made by the
// owner's factory), is rebuilt when it marks itself dirty, and is closed when its open flag clears.
// The owner calls frame() once per frame before the Context's frame.
class ViewHost {
public:
    // Makes the pop-over layer anchored at (x, y); without one, pop-over views are shown as modals.
    using PopoverFactory = std::function<std::unique_ptr<Overlay>(float x, float y)>;

    explicit ViewHost(Context& context, PopoverFactory popover = {});
    ViewHost(const ViewHost&) = delete;
    ViewHost& operator=(const ViewHost&) = delete;
    ~ViewHost();

    // Attaches the view to this Context; the view must outlive the host or be removed first.
    void add(LumoHost& view);
    void remove(LumoHost& view);
    void frame();

private:
    struct Entry {
        LumoHost* view = nullptr;
        Overlay* overlay = nullptr;
        bool built = false;
    };

    void show(Entry& e);
    void rebuild(Entry& e);
    void hide(Entry& e);
    bool isLive(const Overlay* o) const;

    Context& context_;
    PopoverFactory popover_;
    // A list: the layers' close callbacks point at entries, which must not move.
    std::list<Entry> entries_;
};

} // namespace lumo
