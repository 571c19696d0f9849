// The packet path's hot operations: pool allocation, the receive path of one
// connection (framing, pooled packet, queue hand-off to a second thread), and
// framing a packet for sending.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "packet/CThreadQueue.h"
#include "packet/IPackageDispatcher.h"
#include "packet/MMORPGPacket.h"
#include "packet/MMORPGPacketPool.h"
#include "packet/PackDir.h"

namespace {

using namespace MMORPG;

// Body bytes carried by each benchmark packet. A payload is a tagPackHead followed by this body,
// so a change here also moves the frame size that BM_Memcpy79 is named after.
constexpr size_t kBodySize = 64;
constexpr size_t kPayloadSize = sizeof(tagPackHead) + kBodySize;
constexpr size_t kChunk = 4096;
constexpr size_t kStreamBytes = 1u << 20;

// ---- allocation -----------------------------------------------------------

void BM_AllocFreePacket(benchmark::State& state) {
    for (auto _ : state) {
        MMORPGPacket* p = AllocPacket();
        // Makes the pointer count as used, so the compiler cannot drop the pair. Each thread holds
        // one packet at a time and gives it back at once.
        benchmark::DoNotOptimize(p);
        FreePacket(p);
    }
    state.SetItemsProcessed(state.iterations());
}
// With two threads the whole loop runs in both at once, so contention in the allocator shows up in
// the wall-clock time.
BENCHMARK(BM_AllocFreePacket)->Threads(1)->Threads(2)->UseRealTime();

// Baseline: the general-purpose allocator for a packet-sized block.
void BM_MallocFree(benchmark::State& state) {
    for (auto _ : state) {
        void* p = std::malloc(sizeof(MMORPGPacket));
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFree)->Threads(1)->Threads(2)->UseRealTime();

// ---- receive path ---------------------------------------------------------

std::vector<uint8_t> MakeStream(size_t& frames) {
    PackageDispatcherPtr framer(NewPackageDispatcher());
    std::vector<uint8_t> payload(kPayloadSize);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    // The 16 spare bytes leave room for what PackData adds; only the frameLen bytes it returns are
    // copied into the stream.
    std::vector<uint8_t> frame(kPayloadSize + 16);
    const size_t frameLen = framer->PackData(payload.data(), payload.size(), frame.data(), frame.size());
    // Rounds down, so the stream ends on a frame boundary and no partial frame is carried into the
    // next iteration. A 79-byte frame, for instance, would give 13273 frames and 1048567 bytes,
    // just under the MiB.
    frames = kStreamBytes / frameLen;
    std::vector<uint8_t> stream;
    stream.reserve(frames * frameLen);
    for (size_t i = 0; i < frames; ++i) stream.insert(stream.end(), frame.begin(), frame.begin() + static_cast<long>(frameLen));
    return stream;
}

struct Receiver {
    CThreadQueue<MMORPGPacket> queue;

    // Needs length to be at least sizeof(tagPackHead), because the unsigned subtraction would wrap
    // otherwise. The packet belongs to the queue after Push and must not be touched here again.
    void OnPack(const uint8_t* payload, size_t length) {
        MMORPGPacket* p = AllocPacket();
        p->SetPackHead(payload);
        p->ReadData(payload + sizeof(tagPackHead), static_cast<int>(length - sizeof(tagPackHead)));
        p->SetPackDir(RUNGATE_TO_BALANCESERVER);
        queue.Push(p);
    }
};

void BM_ReceivePath(benchmark::State& state) {
    size_t frames = 0;
    const std::vector<uint8_t> stream = MakeStream(frames);
    Receiver receiver;
    PackageDispatcherPtr dispatcher(NewPackageDispatcher());
    // The callback holds a reference, so receiver is declared before the dispatcher and outlives
    // it.
    dispatcher->SetPackCallback([&receiver](const uint8_t* payload, size_t length) { receiver.OnPack(payload, length); });

    std::atomic<size_t> consumed{0};
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        MMORPGPacket_Stack into;
        size_t bodyBytes = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (receiver.queue.PacketPop(&into)) {
                bodyBytes += static_cast<size_t>(into.GetLength());
                // The release increment pairs with the acquire load in the timed loop, which
                // counts a packet as done only after its pop.
                consumed.fetch_add(1, std::memory_order_release);
            } else {
                std::this_thread::yield();
            }
        }
        benchmark::DoNotOptimize(bodyBytes);
    });

    size_t expected = 0;
    for (auto _ : state) {
        // Chunks ignore frame boundaries, so a frame can straddle two pushes and the dispatcher
        // has to join the pieces.
        for (size_t off = 0; off < stream.size(); off += kChunk)
            dispatcher->PushData(stream.data() + off, std::min(kChunk, stream.size() - off));
        // Runs on over all iterations, as consumed is never reset: the third iteration waits for 3
        // * frames. The wait puts the consumer's work inside the timing and leaves no backlog.
        expected += frames;
        while (consumed.load(std::memory_order_acquire) < expected) std::this_thread::yield();
    }
    // Set only after the last wait, when every expected packet has been popped. It must precede
    // the join, or the consumer would spin forever.
    stop = true;
    consumer.join();
    state.SetItemsProcessed(static_cast<int64_t>(expected));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["packets"] = static_cast<double>(frames);
}
BENCHMARK(BM_ReceivePath)->UseRealTime()->Unit(benchmark::kNanosecond);

// Baseline: copying the same MiB once.
void BM_MemcpyMiB(benchmark::State& state) {
    std::vector<uint8_t> src(kStreamBytes, 1), dst(kStreamBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        // Makes the copied bytes count as read, so the memcpy cannot be removed as a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_MemcpyMiB)->UseRealTime()->Unit(benchmark::kNanosecond);

// ---- send framing -----------------------------------------------------------

void BM_GetSendData(benchmark::State& state) {
    MMORPGPacket* p = AllocPacket();
    std::vector<uint8_t> body(kBodySize, 7);
    p->ReadData(body.data(), static_cast<int>(body.size()));
    p->SetDestServerType(stMapServer);
    p->SetSrcServerType(stBalanceServer);
    for (auto _ : state) {
        // The result lives for one iteration, so creating and destroying it is timed too, while
        // the packet is filled once outside the loop.
        auto frame = p->GetSendData();
        benchmark::DoNotOptimize(frame.data());
    }
    FreePacket(p);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetSendData);

// Baseline: copying the same 79 bytes into a reused buffer.
void BM_Memcpy79(benchmark::State& state) {
    // 64 body bytes, the head and 6 more make 79 while tagPackHead takes 9 bytes.
    std::vector<uint8_t> src(kPayloadSize + 6, 7), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Memcpy79);

}  // namespace

int main(int argc, char** argv) {
    // The names must match what Google Benchmark reports: UseRealTime and Threads each append a
    // suffix, while BM_GetSendData sets neither and keeps its bare name.
    bench::AddRatio("BM_AllocFreePacket/real_time/threads:1", "BM_MallocFree/real_time/threads:1", "AllocPacket+FreePacket vs malloc+free, 1 thread");
    bench::AddRatio("BM_AllocFreePacket/real_time/threads:2", "BM_MallocFree/real_time/threads:2", "AllocPacket+FreePacket vs malloc+free, 2 threads");
    bench::AddRatio("BM_ReceivePath/real_time", "BM_MemcpyMiB/real_time", "receive path of 1 MiB vs memcpy of 1 MiB");
    bench::AddRatio("BM_GetSendData", "BM_Memcpy79", "GetSendData of a 64-byte body vs memcpy of its frame");
    return bench::RunWithRatios(argc, argv);
}
