// A small streaming JSON writer: the host's reports go to scripts, and the tool
// must build for Windows without extra libraries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace asiohost {

class JsonWriter {
  public:
    // Containers. key() names the next value inside an object.
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(const std::string& name);

    JsonWriter& value(const std::string& text);
    JsonWriter& value(const char* text);
    JsonWriter& value(bool flag);
    JsonWriter& value(int64_t number);
    JsonWriter& value(int32_t number) { return value(static_cast<int64_t>(number)); }
    JsonWriter& value(uint32_t number) { return value(static_cast<int64_t>(number)); }
    JsonWriter& value(uint64_t number);
    // Non-finite numbers have no JSON form and are written as null.
    JsonWriter& value(double number);
    JsonWriter& null();

    // Shorthand for key(name).value(v).
    template <typename T> JsonWriter& field(const std::string& name, const T& v) {
        key(name);
        return value(v);
    }

    const std::string& text() const { return out_; }

  private:
    void separate();
    void quote(const std::string& text);

    std::string out_;
    // One entry per open container: true once it holds a member.
    std::vector<bool> hasMember_;
    bool afterKey_ = false;
};

} // namespace asiohost
