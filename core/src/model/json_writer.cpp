/*
 * Turns a sequence of calls into JSON text appended to the caller's string. A stack with one frame
 * per open container counts members, which decides where commas and line breaks go. Begin and end
 * calls must pair up, and inside an object each value needs a key call first.
 */
#include "model/json_writer.h"

#include <charconv>

namespace kivo::model {

// Keeps a reference, so the string must outlive the writer; text already in it stays in front.
JsonWriter::JsonWriter(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}

void JsonWriter::newline_indent(size_t depth) {
    if (!pretty_) return;
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
    // key() has already written the comma and indentation and counted the member, so its value
    // must not do so again.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty()) return;
    Frame& f = stack_.back();
    if (f.members++ > 0) out_.push_back(',');
    newline_indent(stack_.size());
}

void JsonWriter::key(std::string_view name) {
    Frame& f = stack_.back();
    if (f.members++ > 0) out_.push_back(',');
    newline_indent(stack_.size());
    quoted(name);
    out_.push_back(':');
    if (pretty_) out_.push_back(' ');
    after_key_ = true;
}

void JsonWriter::begin_object() {
    before_value();
    out_.push_back('{');
    stack_.push_back({false, 0});
}

void JsonWriter::end_object() {
    // Read before the pop discards the frame. The closing bracket then indents at the parent's
    // depth, and an empty object stays "{}" even in pretty form.
    size_t members = stack_.back().members;
    stack_.pop_back();
    if (members > 0) newline_indent(stack_.size());
    out_.push_back('}');
}

void JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    stack_.push_back({true, 0});
}

void JsonWriter::end_array() {
    size_t members = stack_.back().members;
    stack_.pop_back();
    if (members > 0) newline_indent(stack_.size());
    out_.push_back(']');
}

void JsonWriter::string(std::string_view s) {
    before_value();
    quoted(s);
}

void JsonWriter::quoted(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out_.push_back('"');
    for (char ch : s) {
        // Unsigned, because where char is signed a UTF-8 byte above 0x7f would be negative and
        // pass for a control character.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\f': out_ += "\\f"; break;
            case '\n': out_ += "\\n"; break;
            case '\r': out_ += "\\r"; break;
            case '\t': out_ += "\\t"; break;
            default:
                if (c < 0x20) {
                    out_ += "\\u00";
                    out_.push_back(hex[c >> 4]);
                    out_.push_back(hex[c & 15]);
                } else {
                    out_.push_back(ch);
                }
        }
    }
    out_.push_back('"');
}

void JsonWriter::i64(int64_t v) {
    before_value();
    // The longest value takes 20 characters, sign included. to_chars adds no terminator, so r.ptr
    // marks the end.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::u64(uint64_t v) {
    before_value();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::boolean(bool v) {
    before_value();
    out_ += v ? "true" : "false";
}

void JsonWriter::null() {
    before_value();
    out_ += "null";
}

}  // namespace kivo::model
