// A small JSON reader for the simulator's record: one object per line, made of
// numbers, strings, booleans, arrays and nested objects. It reads what the
// preload writes and reports anything else as a parse failure instead of
// guessing.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace glowsim {

class JsonValue {
  public:
    enum class Kind { null, boolean, number, string, array, object };

    bool isObject() const { return kind_ == Kind::object; }

    // Typed reads with a fallback for a missing or differently typed value, so
    // that a record from a newer preload with extra or absent fields still reads.
    int64_t asInt(int64_t fallback = 0) const;
    bool asBool(bool fallback = false) const;
    const std::string &asString() const;  // empty unless a string
    const std::vector<JsonValue> &items() const { return items_; }

    // Object member by key; a null value when absent.
    const JsonValue &operator[](const char *key) const;

  private:
    friend class JsonParser;
    Kind kind_ = Kind::null;
    bool boolean_ = false;
    int64_t integer_ = 0;
    std::string string_;
    std::vector<JsonValue> items_;   // array elements, or object values
    std::vector<std::string> keys_;  // object keys, parallel to items_
};

// Parses one whole JSON text. False (and `error` set) when it is not one.
bool parseJson(const std::string &text, JsonValue &out, std::string *error = nullptr);

}  // namespace glowsim
