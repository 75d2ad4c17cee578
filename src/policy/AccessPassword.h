#pragma once
// The access password that guards reopening the window from the tray. Stored as one line of text
// in "Passwords"/"Pass": empty for none, an AccessPasswordRecord, or (from older settings files)
// the password itself.
//
// A record is the scheme tag followed by "$"-separated fields:
//   $vantry-pbkdf2-sha256$<iterations>$<salt, 32 hex>$<digest, 64 hex>$<upper-case digest, 64 hex>
// Both digests are PBKDF2-HMAC-SHA-256 over the same salt: one of the password as typed, one of
// the password with a-z turned into A-Z (the change dialog ignores letter case). Any value that
// begins with the tag is a record, and one that does not parse is refused, never read as a plain
// password: editing a record cannot turn it into a password anybody may type.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantry {

inline constexpr std::string_view kPasswordSchemeTag = "$vantry-pbkdf2-sha256$";
inline constexpr int kPasswordIterations = 600000;
// A record asking for more would keep the tray busy for seconds per attempt.
inline constexpr int kMaxPasswordIterations = 5000000;
inline constexpr std::size_t kPasswordSaltBytes = 16;
inline constexpr std::size_t kPasswordDigestBytes = 32;
// Longer texts are refused rather than hashed (the fields never hold that much).
inline constexpr std::size_t kMaxPasswordLength = 4096;

using PasswordSalt = std::array<std::uint8_t, kPasswordSaltBytes>;
using PasswordDigestBytes = std::array<std::uint8_t, kPasswordDigestBytes>;

struct AccessPasswordRecord {
    int Iterations = kPasswordIterations;
    PasswordSalt Salt{};
    PasswordDigestBytes Digest{};
    PasswordDigestBytes UpperDigest{};

    // The record a stored value holds; nullopt when it lacks the tag or does not parse exactly.
    static std::optional<AccessPasswordRecord> Parse(std::string_view stored);
    std::string Text() const;
};

bool IsAccessPasswordRecord(std::string_view stored);

// PBKDF2-HMAC-SHA-256 of the text with that salt and count; nullopt when it cannot be computed
// (a text over kMaxPasswordLength, the library out of memory): the check then fails.
std::optional<PasswordDigestBytes> PasswordDigest(std::string_view text, const PasswordSalt& salt,
                                                  int iterations);

// A new record with a fresh salt from the system's random source; nullopt when that source (or
// the digest) fails.
std::optional<std::string> MakeAccessPasswordRecord(std::string_view password,
                                                    int iterations = kPasswordIterations);

// The tray's check: the typed text must be the password exactly (letter case counts). No
// password (an empty value) lets everything through; a malformed record nothing.
bool CheckAccessPassword(std::string_view stored, std::string_view typed);

// The change dialog's check of "Old Password", letter case ignored; with no password only an
// empty text passes.
bool CheckOldPassword(std::string_view stored, std::string_view typed);

// What "Pass" holds after a change to this text: empty for an empty text (no protection), else a
// new record; nullopt when no salt could be drawn.
std::optional<std::string> NewPasswordValue(std::string_view text);

}  // namespace vantry
