#include "swarm/engine/JsonFieldReader.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ovrin::swarm {

using Json = nlohmann::json;

JsonKeyTree::JsonKeyTree(std::initializer_list<const char*> paths) {
    for (const char* path : paths) add(path);
}

void JsonKeyTree::add(std::string_view path) {
    JsonKeyTree* node = this;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        std::string_view name = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (name == "*") {
            node->keepAll_ = true;
            return;
        }
        const bool presence = !name.empty() && name.back() == '?';
        if (presence) name.remove_suffix(1);
        auto it = std::find_if(node->children_.begin(), node->children_.end(),
                               [&](const auto& entry) { return entry.first == name; });
        if (it == node->children_.end()) it = node->children_.emplace(node->children_.end(), std::string(name), JsonKeyTree());
        node = &it->second;
        if (presence) node->presenceOnly_ = true;
    }
}

const JsonKeyTree* JsonKeyTree::child(const std::string& key) const {
    for (const auto& [name, tree] : children_) {
        if (name == key) return &tree;
    }
    return nullptr;
}

namespace {

// Builds the kept part of the document from the parser's events; a skipped member's value, however deep, only
// costs the lexer's work.
class FieldSax final : public nlohmann::json_sax<Json> {
public:
    FieldSax(const JsonKeyTree& keys, Json& root) : keys_(keys), root_(root) {}

    bool null() override { return skipping() || place(Json()); }
    bool boolean(bool value) override { return skipping() || place(Json(value)); }
    bool number_integer(number_integer_t value) override { return skipping() || place(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return skipping() || place(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return skipping() || place(Json(value)); }
    // Copied, not moved: the lexer keeps its buffer's capacity for the next string instead of growing it anew.
    bool string(string_t& value) override { return skipping() || place(Json(value)); }
    bool binary(binary_t&) override { return skipping() || place(Json()); }

    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        if (skipDepth_ > 0) return true;
        const JsonKeyTree* tree = frames_.back().tree;
        if (tree == nullptr) {  // everything below is kept
            pendingKey_ = std::move(key);
            pendingTree_ = nullptr;
            return true;
        }
        const JsonKeyTree* child = tree->child(key);
        if (child == nullptr) {
            skipNext_ = true;
            return true;
        }
        if (child->presenceOnly()) {
            (*frames_.back().value)[key] = Json();
            skipNext_ = true;
            return true;
        }
        pendingKey_ = std::move(key);
        pendingTree_ = child->keepsAll() ? nullptr : child;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        Json* value;
        const JsonKeyTree* tree;  // null: keep every member
    };

    // Puts the next value where it goes: the root, the pending member of an object, or the end of an array.
    Json* placed(Json value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *frames_.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        Json& slot = parent[pendingKey_];
        slot = std::move(value);
        return &slot;
    }

    // True when the scalar that just arrived belongs to a member nobody reads: it is not even built.
    bool skipping() {
        if (skipDepth_ > 0) return true;
        if (!skipNext_) return false;
        skipNext_ = false;
        return true;
    }

    bool open(Json::value_t type) {
        if (skipDepth_ > 0 || skipNext_) {
            skipNext_ = false;
            ++skipDepth_;
            return true;
        }
        // Elements of an array share the array's tree; a member's tree was chosen by its key.
        const JsonKeyTree* tree = frames_.empty()                        ? &keys_
                                  : frames_.back().value->is_array() ? frames_.back().tree
                                                                       : pendingTree_;
        if (tree != nullptr && tree->keepsAll()) tree = nullptr;
        Json* value = placed(Json(type));
        frames_.push_back(Frame{value, tree});
        return true;
    }

    bool close() {
        if (skipDepth_ > 0) {
            --skipDepth_;
            return true;
        }
        if (!frames_.empty()) frames_.pop_back();
        return true;
    }

    bool place(Json value) {
        placed(std::move(value));
        return true;
    }

    const JsonKeyTree& keys_;
    Json& root_;
    std::vector<Frame> frames_;
    std::string pendingKey_;
    const JsonKeyTree* pendingTree_ = nullptr;
    bool skipNext_ = false;
    std::size_t skipDepth_ = 0;
};

// Flat rows such as docker's list and ps lines: only the named top-level members are kept, as text.
class TopLevelStringSax final : public nlohmann::json_sax<Json> {
public:
    TopLevelStringSax(const std::vector<std::string_view>& names, std::vector<std::string>& values)
        : names_(names), values_(values) {}

    bool null() override { return other(); }
    bool boolean(bool) override { return other(); }
    bool number_integer(number_integer_t) override { return other(); }
    bool number_unsigned(number_unsigned_t) override { return other(); }
    bool number_float(number_float_t, const string_t&) override { return other(); }
    bool binary(binary_t&) override { return other(); }
    bool string(string_t& value) override {
        if (depth_ == 0) return false;  // a document that is not an object
        if (depth_ == 1 && current_ >= 0) values_[static_cast<std::size_t>(current_)].assign(value);
        return true;
    }

    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return false;
        return open();
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        if (depth_ != 1) return true;
        current_ = -1;
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (names_[i] == key) {
                current_ = static_cast<int>(i);
                break;
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool other() {
        if (depth_ == 0) return false;
        if (depth_ == 1 && current_ >= 0) values_[static_cast<std::size_t>(current_)].clear();
        return true;
    }

    bool open() {
        if (depth_ == 1 && current_ >= 0) values_[static_cast<std::size_t>(current_)].clear();
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        return true;
    }

    const std::vector<std::string_view>& names_;
    std::vector<std::string>& values_;
    int current_ = -1;
    std::size_t depth_ = 0;
};

} // namespace

bool readTopLevelStrings(std::string_view text, const std::vector<std::string_view>& names,
                         std::vector<std::string>& values) {
    values.resize(names.size());
    TopLevelStringSax handler(names, values);
    return Json::sax_parse(text.begin(), text.end(), &handler, Json::input_format_t::json, true);
}

bool readJsonFields(std::string_view text, const JsonKeyTree& keys, Json& out) {
    out = Json();
    FieldSax handler(keys, out);
    return Json::sax_parse(text.begin(), text.end(), &handler, Json::input_format_t::json, true);
}

} // namespace ovrin::swarm
