/*
 * Gives hosted views their default behaviour: showing and hiding flips `active`, and a scene comes
 * from a function object when one is set, else from makeBox. The callback variant takes its update
 * and dismissal answers from function objects too.
 */
#include "lumo/LumoHost.h"

#include "lumo/Box.h"
#include "lumo/controls/Overlay.h"

namespace lumo {

LumoHost::LumoHost(std::string id, std::string title, int kind)
    : id_(std::move(id)), title_(std::move(title)), kind_(kind) {}

LumoHost::~LumoHost() = default;

std::string LumoHost::id() { return id_; }
std::string LumoHost::title() { return title_; }
int LumoHost::kind() { return kind_; }
void LumoHost::onShow() { active = true; }

void LumoHost::onHide() {
    ownContext_.clearLayers();
    active = false;
}

void LumoHost::reserved1() {}
void LumoHost::reserved2() {}
bool LumoHost::reserved3() { return false; }

std::unique_ptr<Widget> LumoHost::buildScene() {
    if (sceneFactory) return sceneFactory();
    return makeBox();
}

void LumoHost::update() {}
void LumoHost::poll() {}
bool LumoHost::canDismiss() { return true; }

CallbackLumoHost::CallbackLumoHost(std::string id, std::string title) : LumoHost(std::move(id), std::move(title), 0) {}

CallbackLumoHost::~CallbackLumoHost() = default;

// Replaces the base version without calling it, so sceneFactory has no effect here.
std::unique_ptr<Widget> CallbackLumoHost::buildScene() {
    if (build) return build();
    return makeBox();
}

void CallbackLumoHost::update() {
    if (onUpdate) onUpdate();
}

// With no callback set, closing is allowed.
bool CallbackLumoHost::canDismiss() { return onCanDismiss ? onCanDismiss() : true; }

} // namespace lumo
