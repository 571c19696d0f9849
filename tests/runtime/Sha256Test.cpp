/*
 * Checks the SHA-256 code against published digests and then checks its other two entry points,
 * piecewise updates and file hashing, against the one-shot hash or one of the same digests.
 */
#include "runtime/Sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/TempFolder.h"

namespace MMORPG {
namespace {

TEST(Sha256Test, StandardTestVectors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, digest] : cases) EXPECT_EQ(Sha256::HexOf(input), digest) << input.size();
}

TEST(Sha256Test, PiecewiseUpdatesAcrossBlockEdgesGiveTheSameDigest) {
    const std::string data(200, 'x');
    const std::string whole = Sha256::HexOf(data);
    // SHA-256 works on 64-byte blocks: 63, 64 and 65 leave the first piece one byte short of a
    // block, exactly full and one byte over, while 128 is two whole blocks with 72 bytes left for
    // the second call.
    for (size_t split : {1u, 55u, 56u, 63u, 64u, 65u, 128u}) {
        Sha256 sha;
        sha.Update(data.data(), split);
        sha.Update(data.data() + split, data.size() - split);
        EXPECT_EQ(Sha256::ToHex(sha.Final()), whole) << split;
    }
}

TEST(Sha256Test, FilesAreHashedByTheirBytes) {
    TempFolder dir;
    TempFolder::Write(dir.Path() / "f", "abc");
    EXPECT_EQ(Sha256::HexOfFile(dir / "f"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A missing file gives an empty optional, not the digest of zero bytes, so callers can tell it
    // from an empty file.
    EXPECT_FALSE(Sha256::HexOfFile(dir / "missing").has_value());
}

}  // namespace
}  // namespace MMORPG
