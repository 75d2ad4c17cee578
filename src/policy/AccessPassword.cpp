/*
 * Makes and checks the stored form of the access password. A stored value is empty, a tagged
 * record or, without the tag, the password as plain text. A record holds an iteration count, a
 * salt and two PBKDF2-SHA256 digests: of the password as given and of its UpperAscii form.
 * NewPasswordValue produces the value to store, CheckAccessPassword uses the first digest and
 * CheckOldPassword the second. When libcrypto cannot be used, no record can be made and
 * comparisons come out false.
 */
#include "policy/AccessPassword.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <charconv>
#include <type_traits>

#include "platform/Random.h"
#include "policy/KickList.h"

namespace vantry {

namespace {

// The library of the release whose headers this is built with.
static_assert(OPENSSL_SHLIB_VERSION == 3, "the library name below names OpenSSL 3's");
constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// libcrypto is loaded by the first check or change of the password: most runs make none, and
// mapped from the start it costs over a megabyte. Never unloaded.
struct Crypto {
    // decltype takes only the types from OpenSSL's headers and refers to no symbol, so these calls
    // need no linking to libcrypto.
    decltype(&PKCS5_PBKDF2_HMAC) pbkdf2 = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&CRYPTO_memcmp) memcmp = nullptr;

    // Null when the library or one of its functions is missing: every check then fails.
    static const Crypto* Get() {
        // A function-local static: Load runs once even when threads race to it, and a failed load
        // is remembered, not tried again.
        static const Crypto loaded = Load();
        return loaded.pbkdf2 != nullptr && loaded.sha256 != nullptr && loaded.memcmp != nullptr ? &loaded
                                                                                                : nullptr;
    }

  private:
    static Crypto Load() {
        Crypto c;
        void* handle = dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return c;
        // dlsym gives null for a name it cannot find; Get tests all three pointers before handing
        // the table out.
        const auto bind = [handle](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
        };
        bind(c.pbkdf2, "PKCS5_PBKDF2_HMAC");
        bind(c.sha256, "EVP_sha256");
        bind(c.memcmp, "CRYPTO_memcmp");
        return c;
    }
};

constexpr char kHex[] = "0123456789abcdef";

// Leading zeros are kept (5 becomes "05"), so N bytes give exactly the 2N digits ParseHex asks
// for.
template <std::size_t N>
void AppendHex(std::string& out, const std::array<std::uint8_t, N>& bytes) {
    for (std::uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
}

// Gives -1 for anything else, upper-case digits included, since AppendHex does not write them.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Exactly 2N lower-case hex digits.
template <std::size_t N>
bool ParseHex(std::string_view text, std::array<std::uint8_t, N>& out) {
    if (text.size() != 2 * N)
        return false;
    // Earlier bytes may already be written when a later digit is refused, so out counts only when
    // true is returned.
    for (std::size_t i = 0; i < N; ++i) {
        const int hi = HexValue(text[2 * i]);
        const int lo = HexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // "a7" gives 10 << 4 | 7 = 167.
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// The next "$"-separated field; false when there is none.
bool NextField(std::string_view& rest, std::string_view& field, bool last) {
    const std::size_t dollar = rest.find('$');
    // The last field may hold no "$", so a record with a part too many is refused instead of
    // having its tail ignored.
    if (last) {
        if (dollar != std::string_view::npos)
            return false;
        field = rest;
        rest = {};
        return true;
    }
    if (dollar == std::string_view::npos)
        return false;
    field = rest.substr(0, dollar);
    rest.remove_prefix(dollar + 1);
    return true;
}

// CRYPTO_memcmp returns 0 for equal bytes and takes the same time wherever the first difference
// lies.
bool SameBytes(const void* a, const void* b, std::size_t n) {
    const Crypto* crypto = Crypto::Get();
    return crypto != nullptr && crypto->memcmp(a, b, n) == 0;
}

// Equal texts, in time that depends on their lengths only.
bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && SameBytes(a.data(), b.data(), a.size());
}

}  // namespace

// Looks at the tag alone; the rest may still fail to parse. substr clips at the end, so a value
// shorter than the tag simply does not match.
bool IsAccessPasswordRecord(std::string_view stored) {
    return stored.substr(0, kPasswordSchemeTag.size()) == kPasswordSchemeTag;
}

// Accepts just the form that Text() writes, so a parsed record turns back into the same text.
std::optional<AccessPasswordRecord> AccessPasswordRecord::Parse(std::string_view stored) {
    if (!IsAccessPasswordRecord(stored))
        return std::nullopt;
    std::string_view rest = stored.substr(kPasswordSchemeTag.size());
    std::string_view count, salt, digest, upper;
    if (!NextField(rest, count, false) || !NextField(rest, salt, false) || !NextField(rest, digest, false) ||
        !NextField(rest, upper, true))
        return std::nullopt;
    AccessPasswordRecord r;
    // Plain decimal digits, no sign, no leading zero.
    if (count.empty() || count.size() > 9 || count[0] == '0')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), r.Iterations);
    // Nine digits reach 999999999 at most, which fits a 32-bit int. The cap then limits how much
    // work a stored record can demand of each check.
    if (ec != std::errc() || end != count.data() + count.size() || r.Iterations < 1 ||
        r.Iterations > kMaxPasswordIterations)
        return std::nullopt;
    if (!ParseHex(salt, r.Salt) || !ParseHex(digest, r.Digest) || !ParseHex(upper, r.UpperDigest))
        return std::nullopt;
    return r;
}

std::string AccessPasswordRecord::Text() const {
    std::string out(kPasswordSchemeTag);
    out += std::to_string(Iterations);
    out += '$';
    AppendHex(out, Salt);
    out += '$';
    AppendHex(out, Digest);
    out += '$';
    AppendHex(out, UpperDigest);
    return out;
}

std::optional<PasswordDigestBytes> PasswordDigest(std::string_view text, const PasswordSalt& salt,
                                                  int iterations) {
    PasswordDigestBytes out{};
    const Crypto* crypto = Crypto::Get();
    // The order matters: the pointer is tested before it is used, and the length before it is cast
    // to int. An overlong text gives nullopt and is not cut short. PKCS5_PBKDF2_HMAC returns 1 on
    // success.
    if (crypto == nullptr || text.size() > kMaxPasswordLength ||
        crypto->pbkdf2(text.data(), static_cast<int>(text.size()), salt.data(), static_cast<int>(salt.size()),
                       iterations, crypto->sha256(), static_cast<int>(out.size()), out.data()) != 1)
        return std::nullopt;
    return out;
}

// Both digests share one fresh random salt, so the derivation runs twice per record. iterations
// must lie between 1 and kMaxPasswordIterations, or Parse will refuse the result.
std::optional<std::string> MakeAccessPasswordRecord(std::string_view password, int iterations) {
    AccessPasswordRecord r;
    r.Iterations = iterations;
    if (!SystemRandomBytes(r.Salt.data(), r.Salt.size()))
        return std::nullopt;
    const auto digest = PasswordDigest(password, r.Salt, iterations);
    const auto upper = PasswordDigest(UpperAscii(std::string(password)), r.Salt, iterations);
    if (!digest || !upper)
        return std::nullopt;
    r.Digest = *digest;
    r.UpperDigest = *upper;
    return r.Text();
}

bool CheckAccessPassword(std::string_view stored, std::string_view typed) {
    // No password is set: whatever was typed passes, and libcrypto is not loaded for it.
    if (stored.empty())
        return true;
    if (IsAccessPasswordRecord(stored)) {
        const auto r = AccessPasswordRecord::Parse(stored);
        // A damaged record matches nothing; it is not compared as plain text instead.
        if (!r)
            return false;
        const auto digest = PasswordDigest(typed, r->Salt, r->Iterations);
        return digest && SameBytes(digest->data(), r->Digest.data(), digest->size());
    }
    return SameText(stored, typed);
}

// Ignores letter case by comparing UpperAscii forms, which is what UpperDigest is stored for.
// Unlike in CheckAccessPassword, an empty stored value matches only an empty typed one.
bool CheckOldPassword(std::string_view stored, std::string_view typed) {
    if (stored.empty())
        return typed.empty();
    const std::string upper = UpperAscii(std::string(typed));
    if (IsAccessPasswordRecord(stored)) {
        const auto r = AccessPasswordRecord::Parse(stored);
        if (!r)
            return false;
        const auto digest = PasswordDigest(upper, r->Salt, r->Iterations);
        return digest && SameBytes(digest->data(), r->UpperDigest.data(), digest->size());
    }
    return SameText(UpperAscii(std::string(stored)), upper);
}

// An empty result means that no password is wanted, nullopt that the record could not be made; the
// caller must tell them apart before storing anything.
std::optional<std::string> NewPasswordValue(std::string_view text) {
    if (text.empty())
        return std::string();
    return MakeAccessPasswordRecord(text);
}

}  // namespace vantry
