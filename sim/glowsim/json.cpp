/*
 * Turns one JSON text into a tree of JsonValue nodes by recursive descent, and answers typed
 * lookups on that tree. The parse methods share one position in the text and move it past what
 * they read. Containers append an empty child and have parseValue fill it in place, so a node must
 * be fresh when its parsing starts. A failure returns false up through the levels above it, and
 * the first message is the one reported. Lookups have no error path: a missing key or a wrong type
 * gives a shared null value, an empty string or the caller's fallback.
 */
#include "json.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace glowsim {

namespace {

// Static, so that the reference operator[] hands out outlives the call. A lookup in this value
// returns it again, so a chain of keys through an absent member ends in null.
const JsonValue &nullValue() {
    static const JsonValue value;
    return value;
}

const std::string &emptyString() {
    static const std::string value;
    return value;
}

// Arrays and objects nest only a few levels in a record; the cap keeps a
// corrupt line from recursing without bound.
constexpr int maxDepth = 32;

// The lead byte's high bits tell the sequence length and each later byte carries six bits: 0xE9
// becomes C3 A9.
void appendUtf8(std::string &out, uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

}  // namespace

int64_t JsonValue::asInt(int64_t fallback) const {
    if (kind_ == Kind::number) return integer_;
    if (kind_ == Kind::boolean) return boolean_ ? 1 : 0;
    return fallback;
}

// A number is judged by its stored integer, so 0.5, which is kept as 0, reads as false.
bool JsonValue::asBool(bool fallback) const {
    if (kind_ == Kind::boolean) return boolean_;
    if (kind_ == Kind::number) return integer_ != 0;
    return fallback;
}

const std::string &JsonValue::asString() const {
    return kind_ == Kind::string ? string_ : emptyString();
}

// A linear search in which the first match wins: of two equal keys, the earlier value is the one
// seen.
const JsonValue &JsonValue::operator[](const char *key) const {
    if (kind_ != Kind::object) return nullValue();
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return items_[i];
    return nullValue();
}

class JsonParser {
  public:
    explicit JsonParser(const std::string &text) : text_(text) {}

    bool parseDocument(JsonValue &out) {
        skipSpace();
        if (!parseValue(out, 0)) return false;
        skipSpace();
        if (pos_ != text_.size()) return fail("trailing characters");
        return true;
    }

    const std::string &error() const { return error_; }

  private:
    // Always returns false, so that a caller can fail and return in one statement. The column
    // counts bytes from 1 and is that of the next unread byte.
    bool fail(const char *what) {
        if (error_.empty()) error_ = std::string(what) + " at column " + std::to_string(pos_ + 1);
        return false;
    }

    // The cast matters: isspace is undefined for a negative char, which a byte of 0x80 or more can
    // be.
    void skipSpace() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }

    bool consume(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Moves on only when the whole word matches; one cut off by the end of the text does not. What
    // follows is left to the caller: "truex" reads as true, and then the x is refused.
    bool consumeWord(const char *word) {
        size_t n = std::strlen(word);
        if (text_.compare(pos_, n, word) != 0) return false;
        pos_ += n;
        return true;
    }

    // The document itself is at depth 0 and each container passes depth + 1, so a value at depth
    // 33 is refused. Callers skip the space before it.
    bool parseValue(JsonValue &out, int depth) {
        if (depth > maxDepth) return fail("nested too deeply");
        if (pos_ >= text_.size()) return fail("value expected");
        char c = text_[pos_];
        if (c == '{') return parseObject(out, depth);
        if (c == '[') return parseArray(out, depth);
        if (c == '"') {
            out.kind_ = JsonValue::Kind::string;
            return parseString(out.string_);
        }
        if (consumeWord("true")) {
            out.kind_ = JsonValue::Kind::boolean;
            out.boolean_ = true;
            return true;
        }
        // boolean_ is not written, nor is kind_ for null below: both rely on the defaults of a
        // fresh node.
        if (consumeWord("false")) {
            out.kind_ = JsonValue::Kind::boolean;
            return true;
        }
        if (consumeWord("null")) return true;
        return parseNumber(out);
    }

    bool parseNumber(JsonValue &out) {
        const char *start = text_.c_str() + pos_;
        char *end = nullptr;
        double value = std::strtod(start, &end);
        if (end == start) return fail("value expected");
        // Integers are what the record holds; read them exactly rather than
        // through the double, which loses addresses and counts above 2^53.
        char *intEnd = nullptr;
        // When both calls stop at the same character the text was a plain integer. For 1e3 strtoll
        // stops after the 1, so the double supplies 1000; 2.9 is cut to 2.
        long long whole = std::strtoll(start, &intEnd, 10);
        out.kind_ = JsonValue::Kind::number;
        out.integer_ = intEnd == end ? int64_t(whole) : int64_t(value);
        pos_ += size_t(end - start);
        return true;
    }

    bool parseHex4(uint32_t &code) {
        if (pos_ + 4 > text_.size()) return fail("short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            char h = text_[pos_++];
            code <<= 4;
            if (h >= '0' && h <= '9')
                code |= uint32_t(h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= uint32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= uint32_t(h - 'A' + 10);
            else
                return fail("bad \\u escape");
        }
        return true;
    }

    bool parseEscape(std::string &out) {
        if (pos_ >= text_.size()) return fail("unterminated string");
        char e = text_[pos_++];
        switch (e) {
            case '"':
                out += '"';
                return true;
            case '\\':
                out += '\\';
                return true;
            case '/':
                out += '/';
                return true;
            case 'b':
                out += '\b';
                return true;
            case 'f':
                out += '\f';
                return true;
            case 'n':
                out += '\n';
                return true;
            case 'r':
                out += '\r';
                return true;
            case 't':
                out += '\t';
                return true;
            case 'u': {
                uint32_t code = 0;
                if (!parseHex4(code)) return false;
                // Characters above 0xFFFF come as two escapes, each half carrying ten bits: D83D
                // then DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                if (code >= 0xD800 && code < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
                    pos_ += 2;
                    uint32_t low = 0;
                    if (!parseHex4(low)) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, code);
                return true;
            }
            default:
                return fail("bad escape");
        }
    }

    // Appends to out, which must therefore start empty. Bytes other than a quote or a backslash
    // are copied as they are, so UTF-8 passes through unchanged.
    bool parseString(std::string &out) {
        ++pos_;  // the opening quote
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return true;
            if (c == '\\') {
                if (!parseEscape(out)) return false;
            } else {
                out += c;
            }
        }
        return fail("unterminated string");
    }

    bool parseArray(JsonValue &out, int depth) {
        ++pos_;
        out.kind_ = JsonValue::Kind::array;
        skipSpace();
        if (consume(']')) return true;
        for (;;) {
            skipSpace();
            // The reference to the new element stays valid during the recursion, which appends
            // only to that element's own vectors. After a comma a value must follow, so [1,]
            // fails.
            out.items_.emplace_back();
            if (!parseValue(out.items_.back(), depth + 1)) return false;
            skipSpace();
            if (consume(']')) return true;
            if (!consume(',')) return fail("',' or ']' expected");
        }
    }

    bool parseObject(JsonValue &out, int depth) {
        ++pos_;
        out.kind_ = JsonValue::Kind::object;
        skipSpace();
        if (consume('}')) return true;
        for (;;) {
            skipSpace();
            if (pos_ >= text_.size() || text_[pos_] != '"') return fail("key expected");
            // The key goes in before its value, each at the back of its own vector, which keeps
            // the two at the same index.
            out.keys_.emplace_back();
            if (!parseString(out.keys_.back())) return false;
            skipSpace();
            if (!consume(':')) return fail("':' expected");
            skipSpace();
            out.items_.emplace_back();
            if (!parseValue(out.items_.back(), depth + 1)) return false;
            skipSpace();
            if (consume('}')) return true;
            if (!consume(',')) return fail("',' or '}' expected");
        }
    }

    // A reference, not a copy: the text must outlive the parser.
    const std::string &text_;
    size_t pos_ = 0;
    std::string error_;
};

bool parseJson(const std::string &text, JsonValue &out, std::string *error) {
    JsonParser parser(text);
    // Cleared first because the parser appends to what it is given. After a failure out may hold
    // part of a tree, so callers must check the result.
    out = JsonValue();
    bool ok = parser.parseDocument(out);
    if (!ok && error) *error = parser.error();
    return ok;
}

}  // namespace glowsim
