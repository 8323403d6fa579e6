#include "swarm/engine/JsonFieldReader.h"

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
        node = &node->children_[std::string(name)];
        if (presence) node->presenceOnly_ = true;
    }
}

const JsonKeyTree* JsonKeyTree::child(const std::string& key) const {
    const auto it = children_.find(key);
    return it == children_.end() ? nullptr : &it->second;
}

namespace {

// Builds the kept part of the document from the parser's events; a skipped member's value, however deep, only
// costs the lexer's work.
class FieldSax final : public nlohmann::json_sax<Json> {
public:
    FieldSax(const JsonKeyTree& keys, Json& root) : keys_(keys), root_(root) {}

    bool null() override { return scalar(Json()); }
    bool boolean(bool value) override { return scalar(Json(value)); }
    bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
    bool string(string_t& value) override { return scalar(Json(std::move(value))); }
    bool binary(binary_t&) override { return scalar(Json()); }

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

    // Where the next value goes: the root, the pending member of an object, or the end of an array.
    Json* place(Json value) {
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

    bool scalar(Json value) {
        if (skipDepth_ > 0) return true;
        if (skipNext_) {
            skipNext_ = false;
            return true;
        }
        place(std::move(value));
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
        Json* value = place(Json(type));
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

    const JsonKeyTree& keys_;
    Json& root_;
    std::vector<Frame> frames_;
    std::string pendingKey_;
    const JsonKeyTree* pendingTree_ = nullptr;
    bool skipNext_ = false;
    std::size_t skipDepth_ = 0;
};

} // namespace

bool readJsonFields(std::string_view text, const JsonKeyTree& keys, Json& out) {
    out = Json();
    FieldSax handler(keys, out);
    return Json::sax_parse(text.begin(), text.end(), &handler, Json::input_format_t::json, true);
}

} // namespace ovrin::swarm
