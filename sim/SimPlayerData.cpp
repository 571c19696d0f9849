/*
 * Writes and reads the player stream with one fixed layout: the tagDBPlayer record at kDataOffset,
 * then the sim's own state right behind it. Both functions must handle the state fields in the
 * same order.
 */
#include "sim/SimPlayerData.h"

#include <cstring>

#include "packet/ByteIO.h"
#include "records/MapServerPlayerRecords.h"

namespace MMORPG::sim {

namespace {
constexpr size_t kStateOffset = PlayerDataStream::kDataOffset + tagDBPlayer::kSize;
// Four 4-byte fields and the expectMarked byte: 4 * 4 + 1 = 17.
constexpr size_t kStateSize = 17;
}  // namespace

std::string MakePlayerStream(SimPlayerState state, bool corrupt) {
    // Overwrites whatever the caller put in expectMarked; `state` is a copy, so the caller's own
    // stays unchanged.
    state.expectMarked = corrupt ? 1 : 0;
    tagDBPlayer player;
    player.MapID = state.mapID;
    player.DataMapID = state.dataMapID;
    std::string stream(kStateOffset + kStateSize, '\0');
    std::memcpy(stream.data() + PlayerDataStream::kDataOffset, &player, sizeof player);
    auto* bytes = reinterpret_cast<uint8_t*>(stream.data());
    size_t pos = kStateOffset;
    // Each call moves `pos` on by 4, which leaves it at the last byte for expectMarked.
    WriteDWord(bytes, pos, state.sessionID);
    WriteDWord(bytes, pos, state.mapID);
    WriteDWord(bytes, pos, state.dataMapID);
    WriteDWord(bytes, pos, state.nextSeq);
    bytes[pos] = state.expectMarked;
    PlayerDataStream::Seal(stream);
    // Done after Seal so that the damage stays; XOR with a nonzero value always changes the byte.
    if (corrupt) stream[PlayerDataStream::kCRCOffset] = static_cast<char>(stream[PlayerDataStream::kCRCOffset] ^ 0x5a);
    return stream;
}

std::optional<SimStreamCheck> ReadPlayerStream(const std::string& stream) {
    if (stream.size() < kStateOffset + kStateSize) return std::nullopt;
    // Verify works on a copy, so the flag and state are read from the bytes as received.
    std::string copy = stream;
    PlayerDataStream check;
    SimStreamCheck out;
    out.flag = static_cast<uint8_t>(stream[PlayerDataStream::kFlagOffset]);
    out.crcOK = check.Verify(copy);
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    size_t pos = kStateOffset;
    out.state.sessionID = ReadDWord(bytes, pos);
    out.state.mapID = ReadDWord(bytes, pos);
    out.state.dataMapID = ReadDWord(bytes, pos);
    out.state.nextSeq = ReadDWord(bytes, pos);
    out.state.expectMarked = bytes[pos];
    return out;
}

}  // namespace MMORPG::sim
