#include "platform/NetString.h"

#include <cstdint>
#include <cstring>

namespace vantry {

namespace {

bool ValidUtf8(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        // Names and paths are mostly ASCII: eight bytes at a time while they are.
        std::uint64_t word;
        if (n - i >= sizeof word) {
            std::memcpy(&word, s + i, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += sizeof word;
                continue;
            }
        }
        const unsigned char c = s[i];
        std::size_t extra;
        unsigned min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000;
        } else {
            return false;
        }
        if (n - i <= extra)
            return false;  // cut short
        unsigned cp = c & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

NetString ToNetString(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

std::string FromNetString(NetString s) {
    std::string text;
    AssignFromNetString(text, s);
    return text;
}

void AssignFromNetString(std::string& into, NetString s) {
    if (s == nullptr) {
        into.clear();
        return;
    }
    const std::size_t n = std::strlen(s);
    if (!ValidUtf8(reinterpret_cast<const unsigned char*>(s), n)) {
        into.clear();
        return;
    }
    into.assign(s, n);
}

bool NetStringIs(NetString s, std::string_view text) {
    if (s == nullptr)
        return text.empty();
    if (text.empty())
        return *s == '\0' || !ValidUtf8(reinterpret_cast<const unsigned char*>(s), std::strlen(s));
    // A text read from a net string ends at its first zero byte.
    if (text.find('\0') != std::string_view::npos)
        return false;
    // One pass over the bytes (a listing read again compares thousands of names); with no zero
    // in `text`, a match means `s` holds at least that many bytes, its end included.
    if (std::strncmp(s, text.data(), text.size()) != 0 || s[text.size()] != '\0')
        return false;
    // The same bytes: they are `text` when they are valid, which plain ASCII always is.
    unsigned char high = 0;
    for (const char c : text)
        high |= static_cast<unsigned char>(c);
    return high < 0x80 || ValidUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace vantry
