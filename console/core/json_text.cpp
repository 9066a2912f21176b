// The console's JSON reader and string writer.
#include "json_text.h"

#include <charconv>
#include <cstdio>

namespace ulxapp {

// Keys are searched in file order; with duplicate keys the first one wins. Anything other than an
// object gives nullptr.
const JsonValue* JsonValue::Find(std::string_view key) const {
    if (type != kObject) return nullptr;
    for (const auto& [k, v] : object) {
        if (k == key) return &v;
    }
    return nullptr;
}

namespace {

// Value fails at depth 32. Nested arrays and objects therefore go at most 32 levels deep, and a
// scalar inside them may sit no deeper than level 31.
constexpr int kMaxDepth = 32;

// Length of the well-formed UTF-8 sequence at text[i], or 0 if there is none.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t n;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed.
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        const unsigned char kLo = k == 1 ? lo : 0x80;
        const unsigned char kHi = k == 1 ? hi : 0xBF;
        if (b < kLo || b > kHi) return 0;
    }
    return n;
}


// Recursive descent over t_ with the cursor i_. Each method starts at i_ and leaves it after what
// it consumed. After any false return, i_ has no meaning and the whole parse fails.
class Reader {
public:
    explicit Reader(std::string_view text) : t_(text) {}

    // Only blanks may follow the top-level value, so "1 2" fails.
    bool Document(JsonValue& out) {
        if (!Value(out, 0)) return false;
        Blanks();
        return i_ == t_.size();
    }

private:
    // Only the four JSON whitespace characters count.
    void Blanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    // substr stops at the end of the text, so a cut-off word compares unequal instead of reading
    // past the end.
    bool Literal(std::string_view word) {
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    bool Value(JsonValue& v, int depth) {
        if (depth >= kMaxDepth) return false;  // depth counts from 0
        Blanks();
        if (i_ >= t_.size()) return false;
        const char c = t_[i_];
        // Characters that match nothing here go to Number, which refuses them, so "x" fails there.
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v.type = JsonValue::kString;
            return String(v.string);
        }
        if (Literal("null")) {
            v.type = JsonValue::kNull;
            return true;
        }
        if (Literal("true") || Literal("false")) {
            v.type = JsonValue::kBool;
            // After a match, a word ending in "ue" can only be true; "false" ends in "se".
            v.boolean = t_[i_ - 1] == 'e' && t_[i_ - 2] == 'u';
            return true;
        }
        v.type = JsonValue::kNumber;
        return Number(v.number);
    }
    // Called with i_ on '{'. Every member is kept in order, duplicates included. After a comma a
    // quoted key is required, so a trailing comma fails.
    bool Object(JsonValue& v, int depth) {
        v.type = JsonValue::kObject;
        ++i_;
        Blanks();
        if (i_ < t_.size() && t_[i_] == '}') {
            ++i_;
            return true;
        }
        for (;;) {
            Blanks();
            std::string key;
            if (i_ >= t_.size() || t_[i_] != '"' || !String(key)) return false;
            Blanks();
            if (i_ >= t_.size() || t_[i_] != ':') return false;
            ++i_;
            JsonValue member;
            if (!Value(member, depth + 1)) return false;
            v.object.push_back({std::move(key), std::move(member)});
            Blanks();
            if (i_ >= t_.size()) return false;
            if (t_[i_] == '}') {
                ++i_;
                return true;
            }
            if (t_[i_] != ',') return false;
            ++i_;
        }
    }
    // Called with i_ on '['. A trailing comma fails because Value then meets ']' and passes it to
    // Number.
    bool Array(JsonValue& v, int depth) {
        v.type = JsonValue::kArray;
        ++i_;
        Blanks();
        if (i_ < t_.size() && t_[i_] == ']') {
            ++i_;
            return true;
        }
        for (;;) {
            JsonValue item;
            if (!Value(item, depth + 1)) return false;
            v.array.push_back(std::move(item));
            Blanks();
            if (i_ >= t_.size()) return false;
            if (t_[i_] == ']') {
                ++i_;
                return true;
            }
            if (t_[i_] != ',') return false;
            ++i_;
        }
    }
    static int HexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // i_ moves past the digits it reads, even when a later one is not hex.
    bool Hex4(unsigned& out) {
        if (i_ + 4 > t_.size()) return false;
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const int d = HexValue(t_[i_++]);
            if (d < 0) return false;
            out = out * 16 + static_cast<unsigned>(d);
        }
        return true;
    }
    // Encodes a code point up to U+10FFFF in one to four bytes. String replaces surrogates before
    // calling, so none are encoded.
    static void AppendUtf8(std::string& out, unsigned cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Called with i_ on the opening quote; the text between the quotes is appended to out. Raw
    // control characters are refused, while DEL and valid UTF-8 are copied as they are.
    bool String(std::string& out) {
        ++i_;  // the opening quote
        while (i_ < t_.size()) {
            const char c = t_[i_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (static_cast<unsigned char>(c) >= 0x80) {
                // JSON text is UTF-8: anything else is refused, so what is
                // read writes back the same.
                const std::size_t n = Utf8SequenceAt(t_, i_ - 1);
                if (n == 0) return false;
                out.append(t_.substr(i_ - 1, n));
                i_ += n - 1;
                continue;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= t_.size()) return false;
            const char e = t_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp = 0;
                    if (!Hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF && t_.substr(i_, 2) == "\\u") {
                        const std::size_t back = i_;
                        i_ += 2;
                        unsigned low = 0;
                        if (Hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            i_ = back;
                        }
                    }
                    // An unpaired surrogate cannot be written as UTF-8, so U+FFFD takes its place.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
                    AppendUtf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
        // The text ended before a closing quote.
        return false;
    }
    // Follows the JSON number grammar: an optional minus, no leading zeros, digits required after
    // '.' and after the exponent mark, and no '+' sign, "inf" or "nan". "012" and "1." fail, while
    // "-0.5e-3" is accepted.
    bool Number(double& out) {
        const std::size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        const auto digits = [this] {
            const std::size_t from = i_;
            while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
            return i_ - from;
        };
        const std::size_t intStart = i_;
        const std::size_t intDigits = digits();
        if (intDigits == 0 || (intDigits > 1 && t_[intStart] == '0')) return false;
        if (i_ < t_.size() && t_[i_] == '.') {
            ++i_;
            if (digits() == 0) return false;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (digits() == 0) return false;
        }
        // from_chars, unlike strtod, ignores the locale: a window toolkit
        // that sets LC_NUMERIC from the user's settings can't change what a
        // file means.
        const char* first = t_.data() + start;
        const char* last = t_.data() + i_;
        const auto [end, error] = std::from_chars(first, last, out);
        // A value too large for a double gives result_out_of_range and fails.
        return error == std::errc() && end == last;
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

}  // namespace

// Returns nothing on any syntax error, trailing text or nesting beyond the depth limit.
std::optional<JsonValue> ParseJson(std::string_view text) {
    JsonValue v;
    if (!Reader(text).Document(v)) return std::nullopt;
    return v;
}

// The output is always valid UTF-8 with no raw control characters. Each byte that does not start a
// valid sequence becomes U+FFFD, and valid sequences are copied unescaped. Because of this,
// ParseJson accepts what is written. The slash is not escaped.
std::string JsonQuote(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = Utf8SequenceAt(text, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";  // U+FFFD
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

}  // namespace ulxapp
