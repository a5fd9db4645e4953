/*
 * Builds JSON text into out_ as calls arrive. Every value, key and opening bracket first goes
 * through separate(), which decides whether a comma is needed. It uses hasMember_, a stack with
 * one flag per open container, and afterKey_, which lets the value straight after a key skip the
 * comma. Closing brackets pop that stack, so begin and end calls must pair up.
 */
#include "jsonwriter.h"

#include <cmath>
#include <cstdio>

namespace asiohost {

void JsonWriter::separate() {
    // Example for {"a":1,"b":2}: key "a" finds the flag false, writes no comma and sets the flag;
    // 1 follows a key and writes none; key "b" finds the flag true and writes the comma.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    // At top level the stack is empty, so separate values are joined with no comma.
    if (!hasMember_.empty()) {
        if (hasMember_.back())
            out_ += ',';
        hasMember_.back() = true;
    }
}

void JsonWriter::quote(const std::string& text) {
    out_ += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out_ += "\\\"";
            break;
        case '\\':
            out_ += "\\\\";
            break;
        case '\n':
            out_ += "\\n";
            break;
        case '\r':
            out_ += "\\r";
            break;
        case '\t':
            out_ += "\\t";
            break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                out_ += escaped;
            } else {
                out_ += static_cast<char>(c);
            }
        }
    }
    out_ += '"';
}

JsonWriter& JsonWriter::beginObject() {
    separate();
    out_ += '{';
    hasMember_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    out_ += '}';
    hasMember_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    separate();
    out_ += '[';
    hasMember_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    out_ += ']';
    hasMember_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(const std::string& name) {
    separate();
    quote(name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& text) {
    separate();
    quote(text);
    return *this;
}

JsonWriter& JsonWriter::value(const char* text) {
    return text == nullptr ? null() : value(std::string(text));
}

JsonWriter& JsonWriter::value(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::value(int64_t number) {
    separate();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(uint64_t number) {
    separate();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    if (!std::isfinite(number))
        return null();
    separate();
    char text[32];
    // %.10g keeps ten significant digits and drops trailing zeros, so 48000.0 is written as 48000.
    std::snprintf(text, sizeof(text), "%.10g", number);
    out_ += text;
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    out_ += "null";
    return *this;
}

} // namespace asiohost
