/*
 * Copies bundled screensaver folders into the user's directory and turns what each installed
 * script declares into plain host structures. installBundled walks the bundled directory and gives
 * each folder to copyTree; scan walks the user directory and gives each folder that has a script
 * to load. load runs the script in a sandbox, then reads the global `screensaver` table in a
 * protected call through small field readers that leave the Lua stack as they found it. The two
 * halves meet only on disk, so installBundled has to run before scan for new bundled folders to be
 * listed.
 */
#include "plugins/runtime/screensaver/ScreensaverLoader.h"

#include "app/CancelToken.h"
#include "plugins/runtime/LuaSandbox.h"
#include "plugins/runtime/RemovedBundled.h"
#include "plugins/runtime/screensaver/ScreensaverLuaApi.h"

#include <lua.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace ovrin {

namespace {

constexpr const char* kScriptName = "screensaver.lua";

// Length of the well-formed UTF-8 sequence at `pos`, or 0.
size_t sequenceLength(const std::string& text, size_t pos) {
    // Goes through unsigned char because plain char may be signed, and bytes from 0x80 up would
    // then compare as negative.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would encode a value under U+0800, which has a
        // shorter form.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // Keeps the result at or below U+10FFFF, the last code point.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Has to come before the reads below; a sequence cut off by the end of the text counts as
    // malformed.
    if (pos + length > text.size()) return 0;
    if (byte(pos + 1) < low || byte(pos + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    return length;
}

// Host copies of script text are capped: a script can hand over one string of megabytes many times by reference.
constexpr size_t kMaxIdBytes = 128;
constexpr size_t kMaxNameBytes = 256;
constexpr size_t kMaxTextBytes = 4096;
constexpr size_t kMaxSettings = 64;
constexpr size_t kMaxChoices = 64;
// Entries of `settings` and `values` looked at, kept or not, so a list of holes costs no more than this.
constexpr lua_Integer kMaxEntriesRead = 256;

// The string or number at the top of the stack as capped, well-formed UTF-8; anything else is empty. A cut text
// ends at a character boundary with an ellipsis. The number is converted on a copy, so the table is left alone.
std::string cappedValue(lua_State* L, size_t cap) {
    const int type = lua_type(L, -1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return {};
    lua_pushvalue(L, -1);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string value;
    if (length <= cap) {
        value = validUtf8(std::string(text, length));
    } else {
        // Backs up while the first dropped byte is a continuation byte. With a cap of 4 and three
        // ASCII letters before a three-byte character, text[4] is a continuation byte and text[3]
        // a lead, so the three letters are kept.
        size_t cut = cap;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        value = validUtf8(std::string(text, cut)) + "\u2026";
    }
    lua_pop(L, 1);
    return value;
}

// A field read raw (no metamethod runs) with Lua's string conversion: strings and numbers count.
std::string stringField(lua_State* L, int table, const char* name, size_t cap) {
    // `table` has to be an absolute index: this push shifts what a negative one would point at.
    lua_pushstring(L, name);
    lua_rawget(L, table);
    std::string value = cappedValue(L, cap);
    lua_pop(L, 1);
    return value;
}

// Empty when the field is absent or no number; a numeric string such as "0.5" counts, as
// lua_isnumber accepts it.
std::optional<double> numberField(lua_State* L, int table, const char* name) {
    lua_pushstring(L, name);
    lua_rawget(L, table);
    std::optional<double> value;
    if (lua_isnumber(L, -1)) value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

// Reads `fps` as a value from 1 to 60, or 15 when it is absent or no number. A number without an
// exact integer value becomes 0 and is then raised to 1: 24.0 gives 24, 24.5 gives 1 and 144 gives
// 60.
int32_t readFps(lua_State* L, int table) {
    lua_pushstring(L, "fps");
    lua_rawget(L, table);
    int32_t fps = 15;
    if (lua_isnumber(L, -1)) {
        int isInteger = 0;
        const lua_Integer value = lua_tointegerx(L, -1, &isInteger);
        fps = static_cast<int32_t>(std::clamp<lua_Integer>(isInteger ? value : 0, 1, 60));
    }
    lua_pop(L, 1);
    return fps;
}

// How many entries of the array at `index` are read: its raw length (a `__len` is not asked), capped.
lua_Integer entriesToRead(lua_State* L, int index) {
    return std::min<lua_Integer>(static_cast<lua_Integer>(lua_rawlen(L, index)), kMaxEntriesRead);
}

// Both spellings of the boolean type pass and stay in def.type as written, so later checks have to
// test for both.
bool isSupportedType(const std::string& type) {
    return type == "boolean" || type == "bool" || type == "number" || type == "string" || type == "color" ||
           type == "enum";
}

// Stores a default only if it fits the declared type, so def.type must be set first; a mismatch
// leaves defaultValue as it was. Booleans must be real booleans, numbers may be numeric strings,
// and the remaining types take text.
void readDefault(lua_State* L, int entry, ScreensaverSettingDef& def) {
    lua_pushstring(L, "default");
    lua_rawget(L, entry);
    if (def.type == "boolean" || def.type == "bool") {
        if (lua_isboolean(L, -1)) def.defaultValue = static_cast<bool>(lua_toboolean(L, -1));
    } else if (def.type == "number") {
        if (lua_isnumber(L, -1)) def.defaultValue = static_cast<double>(lua_tonumber(L, -1));
    } else if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        def.defaultValue = cappedValue(L, kMaxTextBytes);
    }
    lua_pop(L, 1);
}

// Keeps strings and numbers as text and passes over holes and other values, so the kept choices
// close up: {"a", false, "b"} gives two. The loop ends at kMaxChoices kept or kMaxEntriesRead
// looked at, whichever comes first. It runs for every setting type, not just enum.
void readChoices(lua_State* L, int entry, ScreensaverSettingDef& def) {
    lua_pushstring(L, "values");
    lua_rawget(L, entry);
    if (lua_istable(L, -1)) {
        const lua_Integer count = entriesToRead(L, -1);
        for (lua_Integer i = 1; i <= count && def.values.size() < kMaxChoices; ++i) {
            lua_rawgeti(L, -1, i);
            if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER)
                def.values.push_back(cappedValue(L, kMaxNameBytes));
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

// One entry of `settings` (at the top of the stack); false when it declares nothing usable.
bool readSetting(lua_State* L, int entry, const std::string& script, ScreensaverSettingDef& def) {
    if (!lua_istable(L, entry)) return false;
    def.key = stringField(L, entry, "key", kMaxNameBytes);
    def.type = stringField(L, entry, "type", kMaxNameBytes);
    if (def.key.empty() || def.type.empty()) return false;
    if (!isSupportedType(def.type)) {
        spdlog::warn("ScreensaverLoader: '{}' setting '{}' has unsupported type '{}'; skipping", script, def.key,
                     def.type);
        return false;
    }
    def.label = stringField(L, entry, "label", kMaxNameBytes);
    if (def.label.empty()) def.label = def.key;
    def.description = stringField(L, entry, "description", kMaxTextBytes);
    const auto min = numberField(L, entry, "min");
    const auto max = numberField(L, entry, "max");
    // A range needs both ends; a lone `min` or `max` is ignored and hasRange is not set.
    if (min && max) {
        def.min = *min;
        def.max = *max;
        def.hasRange = true;
    }
    readDefault(L, entry, def);
    readChoices(L, entry, def);
    return true;
}

void readSettings(lua_State* L, int table, const std::string& script, ScreensaverMetadata& out) {
    lua_pushstring(L, "settings");
    lua_rawget(L, table);
    if (lua_istable(L, -1)) {
        const int list = lua_gettop(L);
        const lua_Integer count = entriesToRead(L, list);
        for (lua_Integer i = 1; i <= count; ++i) {
            if (out.settings.size() == kMaxSettings) {
                spdlog::warn("ScreensaverLoader: '{}' declares more than {} settings; the rest are ignored", script,
                             kMaxSettings);
                break;
            }
            lua_rawgeti(L, list, i);
            ScreensaverSettingDef def;
            if (readSetting(L, lua_gettop(L), script, def)) out.settings.push_back(std::move(def));
            lua_settop(L, list);
        }
    }
    lua_pop(L, 1);
}

// The status of `path`, or nothing with a warning when it cannot be read (a symbolic link loop, no permission).
std::optional<fs::file_status> statusOf(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A missing path is no error here: the returned status then says not found, and callers test
    // for that.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        spdlog::warn("ScreensaverLoader: skipping {}: {}", path.string(), ec.message());
        return std::nullopt;
    }
    return status;
}

} // namespace

std::string validUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t length = sequenceLength(text, pos);
        if (length == 0) {
            // One U+FFFD for each bad byte, after which decoding resumes at the very next byte, so
            // a valid character there is kept: the bytes FF 41 become U+FFFD and A.
            out += "\xEF\xBF\xBD";
            ++pos;
        } else {
            out.append(text, pos, length);
            pos += length;
        }
    }
    return out;
}

ScreensaverLoader::ScreensaverLoader(std::string userDir, std::string builtinDir)
    : userDir_(std::move(userDir)), builtinDir_(std::move(builtinDir)) {}

void ScreensaverLoader::installBundled() const {
    std::error_code ec;
    if (!fs::is_directory(builtinDir_, ec)) {
        spdlog::debug("ScreensaverLoader: no bundled screensavers dir at {}", builtinDir_);
        return;
    }
    fs::create_directories(userDir_, ec);
    fs::directory_iterator it(builtinDir_, ec);
    if (ec) {
        spdlog::warn("ScreensaverLoader: cannot list {}: {}", builtinDir_, ec.message());
        return;
    }
    const std::set<std::string> removed = readRemovedBundled(userDir_);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const auto status = statusOf(it->path());
        if (!status || !fs::is_directory(*status)) continue;
        const std::string folder = it->path().filename().string();
        const fs::path target = fs::path(userDir_) / folder;
        // The user uninstalled it: copying it back would undo that at the next start.
        std::error_code targetEc;
        // symlink_status does not follow links, so a name taken by a dangling link still counts as
        // present. A folder on the removed list that exists again gets its missing files like the
        // others.
        if (removed.contains(folder) && !fs::exists(fs::symlink_status(target, targetEc))) {
            spdlog::debug("ScreensaverLoader: bundled screensaver '{}' was uninstalled by the user; not copied",
                          folder);
            continue;
        }
        std::error_code scriptEc;
        // Taken before the copy, which may create the file. It only decides whether an
        // installation is logged, since copyTree also returns true for a folder that was already
        // complete.
        const bool scriptMissing = !fs::exists(target / kScriptName, scriptEc);
        if (copyTree(it->path().string(), target.string()) && scriptMissing)
            spdlog::info("ScreensaverLoader: installed bundled screensaver '{}'", folder);
    }
    if (ec) spdlog::warn("ScreensaverLoader: listing {} stopped: {}", builtinDir_, ec.message());
}

bool ScreensaverLoader::copyTree(const std::string& source, const std::string& target) const {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) {
        spdlog::warn("ScreensaverLoader: failed to create {}: {}", target, ec.message());
        return false;
    }
    // Each entry is resolved with weakly_canonical below, so the base has to be resolved the same
    // way for the relative paths to come out right.
    const fs::path base = fs::weakly_canonical(source, ec);
    if (ec) return false;
    fs::recursive_directory_iterator it(source, ec);
    if (ec) return false;
    bool failed = false;
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Gives up at the first entry after a failure; files copied before it stay in place.
        if (failed) return false;
        const auto status = statusOf(it->path());
        if (!status) continue;
        std::error_code entryEc;
        const fs::path canonical = fs::weakly_canonical(it->path(), entryEc);
        if (entryEc) {
            failed = true;
            continue;
        }
        // With base /b/rain, the entry /b/rain/img/a.txt gives img/a.txt, while a link to /b/other
        // gives ../other and is skipped.
        const fs::path relative = canonical.lexically_relative(base);
        // A link out of the source would put its copy outside the target too.
        if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") {
            spdlog::warn("ScreensaverLoader: skipping {}: it leads outside {}", it->path().string(), source);
            continue;
        }
        const fs::path destination = fs::path(target) / relative;
        if (fs::is_directory(*status)) {
            fs::create_directories(destination, entryEc);
            if (entryEc) failed = true;
        } else if (fs::is_regular_file(*status)) {
            // Checked without following links, so an existing file, or even a dangling link of
            // that name, is left as it is.
            if (fs::exists(fs::symlink_status(destination, entryEc))) continue;
            fs::copy_file(it->path(), destination, entryEc);
            if (entryEc) {
                spdlog::warn("ScreensaverLoader: failed to copy {} -> {}: {}", it->path().string(),
                             destination.string(), entryEc.message());
                failed = true;
            } else {
                failed = false;
            }
        }
    }
    if (ec) {
        spdlog::warn("ScreensaverLoader: copying {} stopped: {}", source, ec.message());
        return false;
    }
    // A failure on the last entry ends the loop before the check at its top, so it is reported
    // here.
    return !failed;
}

std::vector<ScreensaverMetadata> ScreensaverLoader::scan() const {
    std::vector<ScreensaverMetadata> found;
    std::error_code ec;
    if (!fs::is_directory(userDir_, ec)) return found;
    fs::directory_iterator it(userDir_, ec);
    if (ec) {
        spdlog::warn("ScreensaverLoader: cannot list {}: {}", userDir_, ec.message());
        return found;
    }
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Only leaves the loop: the screensavers loaded so far are still sorted and returned.
        if (cancel_ && cancel_->cancelled()) break;
        const auto folderStatus = statusOf(it->path());
        if (!folderStatus || !fs::is_directory(*folderStatus)) continue;
        const fs::path script = it->path() / kScriptName;
        const auto scriptStatus = statusOf(script);
        // A folder without the script is passed over silently; a script whose status cannot be
        // read was already logged by statusOf.
        if (!scriptStatus || !fs::exists(*scriptStatus)) continue;
        ScreensaverMetadata metadata;
        if (load(it->path().string(), script.string(), metadata)) found.push_back(std::move(metadata));
    }
    if (ec) spdlog::warn("ScreensaverLoader: listing {} stopped: {}", userDir_, ec.message());
    // Directory order is unspecified, hence the sort; screensavers with equal names stay in the
    // order they were found.
    std::stable_sort(found.begin(), found.end(),
                     [](const ScreensaverMetadata& a, const ScreensaverMetadata& b) { return a.name < b.name; });
    return found;
}

bool ScreensaverLoader::load(const std::string& directory, const std::string& script, ScreensaverMetadata& out) const {
    LuaSandbox sandbox;
    // The limits and the token have to be in place before sandbox.load, which already runs the
    // script's top level.
    sandbox.setMemoryLimit(kMemoryLimit);
    sandbox.setInstructionLimit(kInstructionLimit);
    sandbox.setCancelToken(cancel_);
    std::string error;
    if (!sandbox.load(script, error, screensaver::kMaxScreensaverScriptBytes)) {
        spdlog::warn("ScreensaverLoader: failed to load '{}': {}", script, error);
        return false;
    }
    ScreensaverMetadata metadata;
    bool isTable = false;
    // Reading can raise Lua errors too, for example when a pushed string exceeds the memory limit,
    // so it needs a protected call.
    const bool read = sandbox.protect(
        [&](lua_State* L) {
            // Takes the global table from the registry to read it raw; lua_getglobal could run an
            // __index the script put on it.
            lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
            lua_pushstring(L, "screensaver");
            lua_rawget(L, -2);
            if (!lua_istable(L, -1)) return;
            isTable = true;
            const int table = lua_gettop(L);
            metadata.id = stringField(L, table, "id", kMaxIdBytes);
            metadata.name = stringField(L, table, "name", kMaxNameBytes);
            metadata.author = stringField(L, table, "author", kMaxNameBytes);
            metadata.version = stringField(L, table, "version", kMaxNameBytes);
            metadata.description = stringField(L, table, "description", kMaxTextBytes);
            metadata.fps = readFps(L, table);
            metadata.directory = directory;
            metadata.script = script;
            readSettings(L, table, script, metadata);
        },
        error);
    if (!read) {
        spdlog::warn("ScreensaverLoader: failed to load '{}': {}", script, error);
        return false;
    }
    if (!isTable) {
        spdlog::warn("ScreensaverLoader: '{}' is missing a top-level `screensaver` table", script);
        return false;
    }
    if (metadata.id.empty()) {
        spdlog::warn("ScreensaverLoader: '{}' has no id; skipping", script);
        return false;
    }
    if (metadata.name.empty()) metadata.name = metadata.id;
    // `out` is written only on success, so the caller's value survives every failure above.
    out = std::move(metadata);
    return true;
}

} // namespace ovrin
