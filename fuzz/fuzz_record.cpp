// Decodes arbitrary bytes as records, checked and unchecked, and requires that
// whatever decodes encodes back to exactly the bytes it came from.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "packet/Record.h"
#include "packet/tagPackHead.h"

namespace {

using namespace MMORPG;

// An item of varying length (a number, then a string with a one-byte length), so the array in
// tagFuzzRecord has elements whose start depends on the ones before.
struct tagFuzzItem : Record<tagFuzzItem> {
    uint32_t ID = 0;
    uint8_t TextLen = 0;
    std::string Text;
    static constexpr const char* kName = "tagFuzzItem";
    static constexpr auto Fields() {
        return std::tuple{Field("ID", &tagFuzzItem::ID), String("TextLen", &tagFuzzItem::TextLen, "Text", &tagFuzzItem::Text)};
    }
};

// Mixes the field forms in one record: plain numbers, a double, a counted string, arrays of
// records and of integers, and a fixed char array. Tag comes last, so its place depends on every
// length and count before it.
struct tagFuzzRecord : Record<tagFuzzRecord> {
    uint8_t Cmd = 0x01;
    uint8_t SubCmd = 0x02;
    double When = 0;
    uint16_t NameLen = 0;
    std::string Name;
    uint8_t ItemCount = 0;
    std::vector<tagFuzzItem> Items;
    uint16_t IDCount = 0;
    std::vector<uint32_t> IDs;
    char Tag[3] = {};
    static constexpr const char* kName = "tagFuzzRecord";
    static constexpr auto Fields() {
        return std::tuple{Field("Cmd", &tagFuzzRecord::Cmd),
                          Field("SubCmd", &tagFuzzRecord::SubCmd),
                          Field("When", &tagFuzzRecord::When),
                          String("NameLen", &tagFuzzRecord::NameLen, "Name", &tagFuzzRecord::Name),
                          Array("ItemCount", &tagFuzzRecord::ItemCount, "Items", &tagFuzzRecord::Items),
                          Array("IDCount", &tagFuzzRecord::IDCount, "IDs", &tagFuzzRecord::IDs),
                          Field("Tag", &tagFuzzRecord::Tag)};
    }
};

// Aborts instead of using assert, so the check also holds in builds with NDEBUG.
void Require(bool ok) {
    if (!ok) std::abort();
}

template <class R>
void RoundTrip(const uint8_t* data, size_t size) {
    // The input sits in its own allocation so that ASan sees any read past it.
    std::vector<uint8_t> input(data, data + size);
    R rec;
    // A result of 0 means the bytes were refused, which is fine for arbitrary input; any other
    // result must cover the whole input.
    const size_t exact = rec.ReadFromBuffer(input.data(), input.size(), input.size());
    if (exact != 0) {
        Require(exact == size);
        const auto out = rec.GetBuffer();
        Require(out.size() == size && std::memcmp(out.data(), input.data(), size) == 0);
        Require(!rec.ToText().empty());
    }
    // Decodes again into the same object, now with no expected size, so a record may end before
    // the input does: if 15 of 20 bytes are used, only those 15 are compared.
    const size_t prefix = rec.ReadFromBuffer(input.data(), 0, input.size());
    if (prefix != 0) {
        Require(prefix <= size);
        const auto out = rec.GetBuffer();
        Require(out.size() == prefix && std::memcmp(out.data(), input.data(), prefix) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RoundTrip<tagPackHead>(data, size);
    RoundTrip<tagFuzzRecord>(data, size);
    return 0;
}
