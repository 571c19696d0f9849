#pragma once
// The token a console bound beyond loopback asks of every request. It may come
// as "Authorization: Bearer TOKEN", as the page's "token" query parameter or
// as the cookie the server sets when the page is opened with that parameter
// (so the page's own script and asset requests carry it without help).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/Sha256.h"

namespace MMORPG {

class ConsoleToken {
public:
    static constexpr const char* kCookieName = "console_token";
    static constexpr size_t kMinLength = 16;

    // An empty token asks nothing.
    explicit ConsoleToken(std::string_view token = {});
    ConsoleToken(const ConsoleToken&) = delete;
    ConsoleToken& operator=(const ConsoleToken&) = delete;

    bool Required() const { return m_Required; }
    // In constant time: digests of equal length are compared whole, so neither
    // the length nor the first differing byte shows in how long it takes.
    bool Matches(std::string_view given) const;
    // Whether a request may pass: its Authorization header, "token" query
    // parameter or Cookie header (any of them empty when absent) carries the token.
    bool Admits(std::string_view authorization, std::string_view queryToken, std::string_view cookies) const;

    // Why `token` cannot serve as a token (too short, or a character that a
    // header or a cookie cannot carry as it is); empty when it can.
    static std::string Problem(std::string_view token);

private:
    bool m_Required = false;
    Sha256::Digest m_Digest{};
};

// "Bearer TOKEN" → TOKEN (the scheme in any case); nothing for another scheme.
std::optional<std::string_view> BearerToken(std::string_view authorization);
// The value of cookie `name` in a Cookie header; nothing when it is absent.
std::optional<std::string_view> CookieValue(std::string_view cookies, std::string_view name);

}  // namespace MMORPG
