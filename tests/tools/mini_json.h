// A strict little JSON reader for checking what the tools print.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ulx::testing {

struct Json {
    enum Type { kNull, kBool, kNumber, kString, kArray, kObject } type = kNull;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> array;
    std::vector<std::pair<std::string, Json>> object;

    const Json* Find(std::string_view key) const {
        for (const auto& [k, v] : object) {
            if (k == key) return &v;
        }
        return nullptr;
    }
};

class JsonReader {
public:
    // The one value the text holds (blanks around it allowed), or nothing if
    // the text is not exactly one valid JSON value.
    static std::optional<Json> Parse(std::string_view text) {
        JsonReader r(text);
        Json v;
        if (!r.Value(v, 0)) return std::nullopt;
        r.Blanks();
        if (r.i_ != text.size()) return std::nullopt;
        return v;
    }

private:
    explicit JsonReader(std::string_view t) : t_(t) {}

    void Blanks() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    bool Literal(std::string_view word) {
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    bool Value(Json& v, int depth) {
        if (depth > 64) return false;
        Blanks();
        if (i_ >= t_.size()) return false;
        const char c = t_[i_];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v.type = Json::kString;
            return String(v.string);
        }
        if (Literal("null")) return (v.type = Json::kNull, true);
        if (Literal("true")) return (v.type = Json::kBool, v.boolean = true, true);
        if (Literal("false")) return (v.type = Json::kBool, v.boolean = false, true);
        return Number(v);
    }
    bool Number(Json& v) {
        const std::size_t start = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        if (i_ >= t_.size() || !Digit(t_[i_])) return false;
        if (t_[i_] == '0') {
            ++i_;
        } else {
            while (i_ < t_.size() && Digit(t_[i_])) ++i_;
        }
        if (i_ < t_.size() && t_[i_] == '.') {
            ++i_;
            if (i_ >= t_.size() || !Digit(t_[i_])) return false;
            while (i_ < t_.size() && Digit(t_[i_])) ++i_;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (i_ >= t_.size() || !Digit(t_[i_])) return false;
            while (i_ < t_.size() && Digit(t_[i_])) ++i_;
        }
        v.type = Json::kNumber;
        v.number = std::strtod(std::string(t_.substr(start, i_ - start)).c_str(), nullptr);
        return true;
    }
    static bool Digit(char c) { return c >= '0' && c <= '9'; }
    static int HexValue(char c) {
        if (Digit(c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    static void PutUtf8(std::string& out, unsigned cp) {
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
    bool String(std::string& out) {
        ++i_;  // opening quote
        while (i_ < t_.size()) {
            const auto c = static_cast<unsigned char>(t_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;  // control characters must be escaped
            if (c != '\\') {
                out += static_cast<char>(c);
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
                    if (i_ + 4 > t_.size()) return false;
                    unsigned cp = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int h = HexValue(t_[i_++]);
                        if (h < 0) return false;
                        cp = cp * 16 + static_cast<unsigned>(h);
                    }
                    PutUtf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }
    bool Array(Json& v, int depth) {
        v.type = Json::kArray;
        ++i_;
        Blanks();
        if (i_ < t_.size() && t_[i_] == ']') return (++i_, true);
        while (true) {
            Json item;
            if (!Value(item, depth + 1)) return false;
            v.array.push_back(std::move(item));
            Blanks();
            if (i_ >= t_.size()) return false;
            if (t_[i_] == ']') return (++i_, true);
            if (t_[i_++] != ',') return false;
        }
    }
    bool Object(Json& v, int depth) {
        v.type = Json::kObject;
        ++i_;
        Blanks();
        if (i_ < t_.size() && t_[i_] == '}') return (++i_, true);
        while (true) {
            Blanks();
            if (i_ >= t_.size() || t_[i_] != '"') return false;
            std::string key;
            if (!String(key)) return false;
            Blanks();
            if (i_ >= t_.size() || t_[i_++] != ':') return false;
            Json item;
            if (!Value(item, depth + 1)) return false;
            v.object.emplace_back(std::move(key), std::move(item));
            Blanks();
            if (i_ >= t_.size()) return false;
            if (t_[i_] == '}') return (++i_, true);
            if (t_[i_++] != ',') return false;
        }
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

}  // namespace ulx::testing
