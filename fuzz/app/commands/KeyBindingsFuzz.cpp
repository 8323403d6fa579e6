// keybindings.json: load, save, load again gives the same chords, and a second save the same file.
// run-all: -max_len=8192 -timeout=10
#include "app/commands/CommandRegistry.h"
#include "fuzz/FuzzSupport.h"

#include <memory>

using namespace ovrin;

namespace {

const char* const kIds[] = {"app.command_palette", "app.settings", "tabs.new", "tabs.close", "view.zoom_in", "a"};

// Gives each id its own default: Ctrl with 'a' for the first, up to 'f' for the sixth. Every
// registry made here therefore starts with the same chords.
std::unique_ptr<CommandRegistry> makeRegistry() {
    auto registry = std::make_unique<CommandRegistry>();
    int32_t key = 'a';
    for (const char* id : kIds) {
        Command command;
        command.id = id;
        command.title = id;
        command.action = [] {};
        command.defaultChord = KeyChord{KeyChord::kCtrl, key++};
        registry->registerCommand(std::move(command));
    }
    return registry;
}

// One line per id in the fixed order of kIds, so two registries compare as plain strings. The raw
// numbers stand beside the text form, so chords that read alike still differ.
std::string chords(const CommandRegistry& registry) {
    std::string out;
    for (const char* id : kIds) {
        const KeyChord chord = registry.bindingFor(id);
        out += std::string(id) + "=" + std::to_string(chord.modifiers) + "/" + std::to_string(chord.key) + " " +
               keyChordToText(chord.modifiers, chord.key) + "\n";
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzz::writeScratchFile("keybindings.json", fuzz::asText(data, size));
    const std::string output = fuzz::scratchFolder() + "/saved.json";
    auto first = makeRegistry();
    // Whatever chords the registry holds after this, from the file or by default, must survive the
    // round trip.
    first->loadKeybindings(input);
    const std::string loaded = chords(*first);
    if (!first->saveKeybindings(output)) fuzz::fail("save failed");
    const std::string saved = fuzz::readScratchFile(output);

    // A fresh registry starts from the defaults, so a changed chord missing from the saved file
    // shows up; reloading into the first could hide it.
    auto second = makeRegistry();
    second->loadKeybindings(output);
    if (chords(*second) != loaded) fuzz::fail("chords differ after a save:\n" + loaded + "---\n" + chords(*second));
    if (!second->saveKeybindings(output)) fuzz::fail("second save failed");
    if (fuzz::readScratchFile(output) != saved) fuzz::fail("a second save writes another file");
    return 0;
}
