/*
 * Checks the token of a request against the digest of the configured one. Admits takes the token
 * from the Authorization header, the query parameter or the cookie, and one match is enough.
 * BearerToken and CookieValue return views into their argument, so the header text has to outlive
 * them.
 */
#include "console/ConsoleToken.h"

#include <algorithm>
#include <cctype>

namespace MMORPG {
namespace {

Sha256::Digest DigestOf(std::string_view text) {
    Sha256 sha;
    sha.Update(text.data(), text.size());
    return sha.Final();
}

// What a token may hold: the base64 and URL-safe alphabets, which survive a
// header, a query parameter and a cookie unchanged.
bool TokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~' ||
           c == '+' || c == '/' || c == '=';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

// Only the digest is kept, not the token's text. For an empty token m_Required is false and
// Matches returns before it uses the digest.
ConsoleToken::ConsoleToken(std::string_view token) : m_Required(!token.empty()), m_Digest(DigestOf(token)) {}

bool ConsoleToken::Matches(std::string_view given) const {
    if (!m_Required) return true;
    const Sha256::Digest digest = DigestOf(given);
    uint8_t differ = 0;
    // Differences are gathered with OR and the loop has no early exit, so its length does not
    // depend on where the digests differ.
    for (size_t i = 0; i < digest.size(); ++i) differ |= static_cast<uint8_t>(digest[i] ^ m_Digest[i]);
    return differ == 0;
}

bool ConsoleToken::Admits(std::string_view authorization, std::string_view queryToken,
                          std::string_view cookies) const {
    if (!m_Required) return true;
    const std::optional<std::string_view> bearer = BearerToken(authorization);
    const std::optional<std::string_view> cookie = CookieValue(cookies, kCookieName);
    return (bearer && Matches(*bearer)) || (!queryToken.empty() && Matches(queryToken)) || (cookie && Matches(*cookie));
}

std::string ConsoleToken::Problem(std::string_view token) {
    // An empty token is reported as too short here, although the constructor accepts it as asking
    // nothing.
    if (token.size() < kMinLength)
        return "the console token must be at least " + std::to_string(kMinLength) + " characters long";
    if (!std::all_of(token.begin(), token.end(), TokenChar))
        return "the console token may hold only letters, digits and - _ . ~ + / =";
    return {};
}

std::optional<std::string_view> BearerToken(std::string_view authorization) {
    authorization = Trim(authorization);
    // The blank belongs to the scheme. "Bearer " with nothing after it is trimmed to 6 characters,
    // less than these 7, and gives nothing.
    constexpr std::string_view kScheme = "bearer ";
    if (authorization.size() < kScheme.size()) return std::nullopt;
    for (size_t i = 0; i < kScheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) return std::nullopt;
    return Trim(authorization.substr(kScheme.size()));
}

std::optional<std::string_view> CookieValue(std::string_view cookies, std::string_view name) {
    while (!cookies.empty()) {
        const size_t end = cookies.find(';');
        // The split is at the first equals sign, so "a=1; console_token=x=" yields "x=" and
        // padding in the value survives.
        const std::string_view pair = Trim(cookies.substr(0, end));
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) return pair.substr(equals + 1);
        if (end == std::string_view::npos) break;
        cookies.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace MMORPG
