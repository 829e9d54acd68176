#include "link/console/json_tree.hpp"

#include <iterator>
#include <optional>

#include <nlohmann/json.hpp>

namespace tovrick::link {
namespace {

// Walks the text for the parser and counts the bytes it has taken, which gives the
// tree builder the position of each value as it is reported.
struct CountingCursor {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    std::size_t* taken = nullptr;

    reference operator*() const { return *at; }
    CountingCursor& operator++() {
        ++at;
        ++*taken;
        return *this;
    }
    CountingCursor operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingCursor& other) const { return at == other.at; }
};

bool is_number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

class TreeBuilder {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    TreeBuilder(std::string_view text, const std::size_t& taken) : text_(text), taken_(taken) {}

    bool null() { return place(JsonNode{}, last_byte()); }
    bool boolean(bool value) {
        JsonNode node;
        node.kind = JsonNode::Kind::boolean;
        node.boolean = value;
        return place(std::move(node), last_byte());
    }
    bool number_integer(number_integer_t value) {
        JsonNode node;
        if (value < 0) {
            node.kind = JsonNode::Kind::negative_int;
            node.negative_value = value;
        } else {  // "-0"
            node.kind = JsonNode::Kind::unsigned_int;
        }
        return place(std::move(node), number_end());
    }
    bool number_unsigned(number_unsigned_t value) {
        JsonNode node;
        node.kind = JsonNode::Kind::unsigned_int;
        node.unsigned_value = value;
        return place(std::move(node), number_end());
    }
    bool number_float(number_float_t value, const string_t&) {
        JsonNode node;
        node.kind = JsonNode::Kind::floating;
        node.float_value = value;
        return place(std::move(node), number_end());
    }
    bool string(string_t& value) {
        JsonNode node;
        node.kind = JsonNode::Kind::string;
        node.text = std::move(value);
        return place(std::move(node), last_byte());
    }
    bool binary(binary_t&) { return false; }  // never produced by the text parser
    bool start_object(std::size_t) { return open(JsonNode::Kind::object); }
    bool start_array(std::size_t) { return open(JsonNode::Kind::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& name) {
        key_ = std::move(name);
        key_end_ = last_byte();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        fault_ = JsonFault{reason_of(error.what()), position == 0 ? 0 : position - 1};
        return false;
    }

    std::expected<JsonNode, JsonFault> finish(bool parsed) && {
        if (fault_) return std::unexpected(std::move(*fault_));
        if (!parsed) return std::unexpected(JsonFault{"invalid JSON", last_byte()});
        return std::move(root_);
    }

private:
    // nlohmann's text without its "[json.exception...] parse error at line L, column C: " prefix.
    static std::string reason_of(std::string_view what) {
        const auto column = what.find("column ");
        const auto colon = column == std::string_view::npos ? column : what.find(": ", column);
        if (colon != std::string_view::npos) what.remove_prefix(colon + 2);
        return std::string(what);
    }

    std::size_t last_byte() const { return taken_ == 0 ? 0 : taken_ - 1; }
    // A number is seen after the byte that ends it, unless it ends the text.
    std::size_t number_end() const {
        if (taken_ == text_.size() && taken_ > 0 && is_number_byte(text_[taken_ - 1])) return taken_ - 1;
        return taken_ >= 2 ? taken_ - 2 : 0;
    }

    bool open(JsonNode::Kind kind) {
        if (open_.size() >= kJsonDepthLimit) {
            fault_ = JsonFault{"recursion limit exceeded", last_byte()};
            return false;
        }
        JsonNode node;
        node.kind = kind;
        JsonNode* placed = insert(std::move(node));
        open_.push_back(placed);
        return true;
    }
    bool close() {
        open_.back()->end = last_byte();
        open_.pop_back();
        return true;
    }
    bool place(JsonNode node, std::size_t end) {
        node.end = end;
        insert(std::move(node));
        return true;
    }
    // Children are only added to the innermost open container, so pointers to the
    // open ones stay valid until they close.
    JsonNode* insert(JsonNode node) {
        if (open_.empty()) {
            root_ = std::move(node);
            return &root_;
        }
        JsonNode& parent = *open_.back();
        if (parent.kind == JsonNode::Kind::array) return &parent.items.emplace_back(std::move(node));
        return &parent.members.emplace_back(JsonMember{std::move(key_), key_end_, std::move(node)}).value;
    }

    std::string_view text_;
    const std::size_t& taken_;
    JsonNode root_;
    std::vector<JsonNode*> open_;
    std::string key_;
    std::size_t key_end_ = 0;
    std::optional<JsonFault> fault_;
};

}  // namespace

std::expected<JsonNode, JsonFault> parse_json_tree(std::string_view text) {
    std::size_t taken = 0;
    TreeBuilder builder(text, taken);
    const CountingCursor first{text.data(), &taken};
    const CountingCursor last{text.data() + text.size(), &taken};
    const bool parsed = nlohmann::json::sax_parse(first, last, &builder);
    return std::move(builder).finish(parsed);
}

std::string describe_fault(std::string_view text, const JsonFault& fault) {
    const auto upto = text.substr(0, std::min(fault.offset, text.size()));
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < upto.size(); ++i)
        if (upto[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    const std::size_t column = fault.offset - line_start + 1;
    return fault.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace tovrick::link
