// Feeds the stream dispatcher in chunks split at fuzzer-chosen points.
// Half of the inputs are raw bytes (nothing may crash, throw or read out of
// bounds; PushData may refuse an input only when checksums are on); the other
// half are valid frames made with PackData, which must all be accepted and come
// out exactly as they went in, however the stream is split.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "packet/IPackageDispatcher.h"

namespace {

using namespace MMORPG;
using Payload = std::vector<uint8_t>;

void Require(bool ok) {
    if (!ok) std::abort();
}

PackDataCallback CollectInto(std::vector<Payload>& payloads) {
    return [&payloads](const uint8_t* payload, size_t length) { payloads.emplace_back(payload, payload + length); };
}

// Pushes `stream` in pieces whose sizes the fuzzer picks; each piece is its
// own allocation so ASan catches a read past the end of a chunk. False when
// any piece was refused.
bool PushSplit(IPackageDispatcher& d, FuzzedDataProvider& fdp, const std::vector<uint8_t>& stream) {
    bool accepted = true;
    size_t offset = 0;
    while (offset < stream.size()) {
        const size_t n = fdp.ConsumeIntegralInRange<size_t>(1, stream.size() - offset);
        const std::vector<uint8_t> chunk(stream.begin() + offset, stream.begin() + offset + n);
        accepted = d.PushData(chunk.data(), chunk.size()) && accepted;
        offset += n;
    }
    return accepted;
}

void RawBytes(IPackageDispatcher& d, FuzzedDataProvider& fdp) {
    const std::vector<uint8_t> stream = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 4096));
    Require(PushSplit(d, fdp, stream) || d.GetCRC());
}

void ValidFrames(IPackageDispatcher& d, FuzzedDataProvider& fdp, std::vector<Payload>& got) {
    std::vector<Payload> sent;
    std::vector<uint8_t> stream;
    const int frames = fdp.ConsumeIntegralInRange<int>(0, 16);
    for (int i = 0; i < frames; ++i) {
        Payload p = fdp.ConsumeBytes<uint8_t>(fdp.ConsumeIntegralInRange<size_t>(0, 300));
        std::vector<uint8_t> frame(p.size() + 10);
        const size_t n = d.PackData(p.data(), p.size(), frame.data(), frame.size());
        Require(n == p.size() + static_cast<size_t>(d.GetHeadLen() + d.GetCRCLen()));
        stream.insert(stream.end(), frame.begin(), frame.begin() + static_cast<long>(n));
        sent.push_back(std::move(p));
    }
    Require(PushSplit(d, fdp, stream));
    Require(got == sent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider fdp(data, size);
    PackageDispatcherPtr d(NewPackageDispatcher());
    d->SetCRC(fdp.ConsumeBool());
    d->SetLongLength(fdp.ConsumeBool());
    std::vector<Payload> got;
    d->SetPackCallback(CollectInto(got));
    if (fdp.ConsumeBool()) RawBytes(*d, fdp);
    else ValidFrames(*d, fdp, got);
    return 0;
}
