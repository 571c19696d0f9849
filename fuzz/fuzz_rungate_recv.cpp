// Feeds a RunGate connection object, built without a socket, the bytes a peer
// might send, split at fuzzer-chosen points. Half of the inputs are raw bytes;
// the other half are frames built from the input (some with payloads shorter
// than the header). Every packet that comes out must be the payload the
// framing cut out, turned into header and body (direction 1, the connection's
// pool index, body = payload - 9 bytes); every short payload must be logged
// once; and once the queue is cleared every packet must be back in the pool.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/RunGateCore.h"
#include "packet/PackDir.h"
#include "packet/VoPackageDispatcher.h"
#include "runtime/Log.h"

namespace {

using namespace MMORPG;
using Bytes = std::vector<uint8_t>;

void Require(bool ok) {
    if (!ok) std::abort();
}

int g_PackErrors = 0;
void CountPackErrors(int level, const char* text) {
    if (level == static_cast<int>(ELogLevel::Warn) && std::strstr(text, "IServerObj::OnGetDispatchPack, PackError : ")) ++g_PackErrors;
}

PackDataCallback CollectInto(std::vector<Bytes>& payloads) {
    return [&payloads](const uint8_t* payload, size_t length) { payloads.emplace_back(payload, payload + length); };
}

// Chunk sizes from a small generator, so that raw inputs keep every byte for the stream.
std::vector<size_t> Splits(size_t total, uint32_t seed) {
    std::vector<size_t> sizes;
    uint32_t x = seed | 1u;
    const size_t largest = 1 + (seed >> 20) % 3000;
    for (size_t at = 0; at < total;) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const size_t n = std::min(total - at, 1 + x % largest);
        sizes.push_back(n);
        at += n;
    }
    return sizes;
}

Bytes Frames(FuzzedDataProvider& fdp) {
    Bytes stream;
    const int frames = fdp.ConsumeIntegralInRange<int>(0, 24);
    for (int i = 0; i < frames; ++i) {
        const Bytes payload = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 700));
        const uint32_t n = static_cast<uint32_t>(payload.size());
        const uint8_t head[6] = {0xFF, 0xCC, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                                 static_cast<uint8_t>(n >> 24)};
        stream.insert(stream.end(), head, head + 6);
        stream.insert(stream.end(), payload.begin(), payload.end());
    }
    return stream;
}

// What the framing alone makes of the stream in these chunks.
std::vector<Bytes> ReferencePayloads(const Bytes& stream, const std::vector<size_t>& splits) {
    std::vector<Bytes> payloads;
    VoPackageDispatcher d;
    d.SetPackCallback(CollectInto(payloads));
    size_t at = 0;
    for (size_t n : splits) {
        d.PushData(stream.data() + at, n);
        at += n;
    }
    return payloads;
}

void CheckPacket(const MMORPGPacket& p, uint32_t index, const Bytes& payload) {
    Require(p.GetPackDir() == RUNGATE_TO_BALANCESERVER);
    Require(p.GetClientIndex() == index);
    Require(p.GetLength() == static_cast<int>(payload.size()) - 9);
    Require(std::memcmp(&p.GetPackHead(), payload.data(), 9) == 0);
    Require(std::memcmp(p.GetData(), payload.data() + 9, payload.size() - 9) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool hooked = (GetLog()->SetNotify(&CountPackErrors), true);
    (void)hooked;
    FuzzedDataProvider fdp(data, size);
    const bool raw = fdp.ConsumeBool();
    const uint32_t index = fdp.ConsumeIntegral<uint16_t>();
    const uint32_t seed = fdp.ConsumeIntegral<uint32_t>();
    const Bytes stream = raw ? fdp.ConsumeRemainingBytes<uint8_t>() : Frames(fdp);
    const std::vector<size_t> splits = Splits(stream.size(), seed);
    const std::vector<Bytes> payloads = ReferencePayloads(stream, splits);

    const int32_t poolBefore = MMORPGPacket::GetInUseCount();
    g_PackErrors = 0;
    {
        PacketQueue queue;
        RunGate connection(nullptr, index, &queue);
        size_t at = 0;
        for (size_t n : splits) {
            // Each chunk in its own allocation, so ASan sees a read past its end.
            const Bytes chunk(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
            connection.OnRecv(chunk.data(), static_cast<int>(chunk.size()));
            at += n;
        }
        MMORPGPacket_Stack packet;
        int shortOnes = 0;
        for (const Bytes& payload : payloads) {
            if (payload.size() < 9) {
                ++shortOnes;
                continue;
            }
            Require(queue.PacketPop(&packet));
            CheckPacket(packet, index, payload);
        }
        Require(queue.Count() == 0);
        Require(g_PackErrors == shortOnes);
        // Packets left in a queue go back to the pool when it is cleared.
        connection.OnRecv(stream.data(), static_cast<int>(stream.size()));
        queue.Clear();
    }
    Require(MMORPGPacket::GetInUseCount() == poolBefore);
    return 0;
}
