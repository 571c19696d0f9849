// The console token: what may serve as one, and where a request may carry it.
#include <gtest/gtest.h>

#include "console/ConsoleToken.h"

namespace MMORPG {
namespace {

// Meets the rules tested below, and holds letters of both cases, so a comparison that ignores case
// would show.
constexpr const char* kToken = "s3cret-Token_0123456789";

TEST(ConsoleTokenTest, OnlyLongHeaderSafeTokensAreTaken) {
    struct Case {
        std::string token;
        bool taken;
    };
    // Problem returns an empty text for a good token and otherwise the reason. The limit lies at
    // 16 characters: the second case has 16, the third 15.
    for (const Case& c : {
             Case{kToken, true},
             Case{"abcdefghijklmnop", true},  // the shortest taken
             Case{"abcdefghijklmno", false},
             Case{"", false},
             Case{"base64+/token/with==", true},
             Case{"has a blank inside it", false},
             Case{"semicolon;breaks;cookies", false},
             Case{"quote\"breaks\"headers", false},
             Case{"non-ascii-tökenvalue", false},
         })
        EXPECT_EQ(ConsoleToken::Problem(c.token).empty(), c.taken) << c.token << ": " << ConsoleToken::Problem(c.token);
}

TEST(ConsoleTokenTest, FindsTheTokenInTheAuthorizationHeaderAndTheCookies) {
    EXPECT_EQ(BearerToken("Bearer abc"), "abc");
    // The scheme is matched without regard to case, and the blanks around the token are dropped.
    EXPECT_EQ(BearerToken("  bEaReR   abc  "), "abc");
    EXPECT_EQ(BearerToken("Basic YWJjOmRlZg=="), std::nullopt);
    // A scheme with nothing after it counts as no token, not as an empty one.
    EXPECT_EQ(BearerToken("Bearer"), std::nullopt);
    EXPECT_EQ(BearerToken(""), std::nullopt);

    EXPECT_EQ(CookieValue("console_token=abc", "console_token"), "abc");
    EXPECT_EQ(CookieValue("a=1; console_token=abc; b=2", "console_token"), "abc");
    // The name must match as a whole; one that merely ends or begins with it is another cookie.
    EXPECT_EQ(CookieValue("xconsole_token=abc; console_token_old=1", "console_token"), std::nullopt);
    EXPECT_EQ(CookieValue("", "console_token"), std::nullopt);
}

TEST(ConsoleTokenTest, AdmitsARequestThatCarriesTheTokenAnywhere) {
    const ConsoleToken token(kToken);
    const std::string bearer = std::string("Bearer ") + kToken;
    const std::string cookie = std::string("x=1; console_token=") + kToken;
    struct Case {
        std::string authorization, query, cookies;
        bool admitted;
    };
    // A wrong token in one place does not spoil a right one in another. The near misses differ by
    // one character in length or by the case of one letter, so neither a prefix nor a loose
    // comparison passes.
    for (const Case& c : {
             Case{bearer, "", "", true},
             Case{"", kToken, "", true},
             Case{"", "", cookie, true},
             Case{"Bearer wrong", "", cookie, true},  // any place that carries it will do
             Case{"", "", "", false},
             Case{"Bearer s3cret-Token_012345678", "", "", false},    // one short
             Case{"Bearer s3cret-Token_01234567890", "", "", false},  // one long
             Case{std::string("Basic ") + kToken, "", "", false},
             Case{"", "S3cret-Token_0123456789", "", false},
             Case{"", "", std::string("other_token=") + kToken, false},
         })
        EXPECT_EQ(token.Admits(c.authorization, c.query, c.cookies), c.admitted)
            << "[" << c.authorization << "] [" << c.query << "] [" << c.cookies << "]";
    EXPECT_TRUE(token.Required());
    // Built without a token, it requires none and admits a request that carries nothing.
    const ConsoleToken none;
    EXPECT_FALSE(none.Required());
    EXPECT_TRUE(none.Admits("", "", ""));
}

}  // namespace
}  // namespace MMORPG
