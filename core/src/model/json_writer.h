#pragma once
// One JSON writer for both stored forms: pretty (one member per line, two spaces per level, no
// trailing newline) and compact (no whitespace at all). Texts escape only the quotation mark, the
// reverse solidus and control characters; everything else is written as raw UTF-8.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::model {

class JsonWriter {
public:
    JsonWriter(std::string& out, bool pretty);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The name of the next object member; its value follows.
    void key(std::string_view name);

    void string(std::string_view s);
    void i64(int64_t v);
    void u64(uint64_t v);
    void boolean(bool v);
    void null();

private:
    struct Frame {
        bool array;
        size_t members;
    };
    void before_value();
    void quoted(std::string_view s);
    void newline_indent(size_t depth);

    std::string& out_;
    bool pretty_;
    bool after_key_ = false;
    std::vector<Frame> stack_;
};

}  // namespace kivo::model
