#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

// Reads one JSON document keeping only the members a record is built from: Docker's inspect objects are mostly
// fields nobody shows, and building the whole tree for each of thousands of lines costs more than reading it.

namespace ovrin::swarm {

// The members kept, as a tree of names. A path such as "Spec/Labels/*" keeps everything below "Labels";
// "PreviousSpec?" keeps only the fact that the member is there (as a null).
class JsonKeyTree final {
public:
    JsonKeyTree() = default;
    JsonKeyTree(std::initializer_list<const char*> paths);

    const JsonKeyTree* child(const std::string& key) const;
    bool keepsAll() const { return keepAll_; }
    bool presenceOnly() const { return presenceOnly_; }

private:
    void add(std::string_view path);

    // A handful of names per level: a list compares faster than any map.
    std::vector<std::pair<std::string, JsonKeyTree>> children_;
    bool keepAll_ = false;
    bool presenceOnly_ = false;
};

// The document of `text` with only the members of `keys` (values of other types than objects are kept whole);
// false, with `out` unspecified, when the text is not exactly one valid JSON document. Never throws.
bool readJsonFields(std::string_view text, const JsonKeyTree& keys, nlohmann::json& out);

// Reads one JSON object's top-level members named in `names` into `values` (same order): a string member gives
// its text, a member of any other type the empty text, a missing one leaves its value untouched; everything else
// is skipped unbuilt. False when the text is not exactly one JSON object. Never throws.
bool readTopLevelStrings(std::string_view text, const std::vector<std::string_view>& names,
                         std::vector<std::string>& values);

} // namespace ovrin::swarm
