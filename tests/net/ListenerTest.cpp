// Both listeners on a real engine over loopback: what a peer's frames become in
// the receive queue, what a closed connection announces, and what queued
// packets look like on the peer's side of the socket.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/EngineProbe.h"
#include "net/MapServerCore.h"
#include "net/NetEngineFixture.h"
#include "net/RunGateCore.h"
#include "net/TestPeer.h"
#include "net/WireFrames.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// Runs one set of tests against two listeners, with this struct holding everything that differs
// between them. The fixture starts a listener on a free port and connects test peers to it. Bytes
// a peer writes pass through the engine and the listener's message round into the receive queue,
// where tests take them as packets. The other way, packets pushed for distribution reach the
// peer's socket in a send round. The test thread drives both rounds itself, so listener state
// moves on only while a test pumps, and each step waits for its effect before the next begins.
struct ListenerKind {
    const char* name;
    std::function<std::unique_ptr<INetProcess>(PacketQueue*)> make;
    int recvDir;  // stamped on what the peers send
    int sendDir;  // what the server core hands this listener
    uint8_t peerType;
    // Builds the exact log text expected for a slot index, since the two listeners word their
    // lines differently.
    std::function<std::string(uint32_t)> connectLine;
    std::function<std::string(uint32_t)> disconnectLine;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for the parameter, in
// place of a dump of the struct's bytes.
void PrintTo(const ListenerKind& kind, std::ostream* os) { *os << kind.name; }

// The values are matched to the fields by position. The two directions are both plain ints, so
// swapping them would still compile and only show up as failing tests.
const ListenerKind kRunGate{
    "RunGate",
    [](PacketQueue* q) { return std::make_unique<RunGateCore>(q); },
    RUNGATE_TO_BALANCESERVER,
    BALANCESERVER_TO_RUNGATE,
    stRunGate,
    [](uint32_t i) { return "RunGate(poolIndex = " + std::to_string(i) + ") Connect...OK!"; },
    [](uint32_t i) { return "RunGate(poolIndex = " + std::to_string(i) + ") Disconnect!"; },
};
const ListenerKind kMapServer{
    "MapServer",
    [](PacketQueue* q) { return std::make_unique<MapServerCore>(q); },
    MAPSERVER_TO_BALANCESERVER,
    BALANCESERVER_TO_MAPSERVER,
    stMapServer,
    [](uint32_t i) { return "MapServer(poolIndex = " + std::to_string(i) + ", IP = 127.0.0.1) Connect...OK!"; },
    [](uint32_t i) { return "MapServer(poolIndex = " + std::to_string(i) + ") Disconnect!"; },
};

class ListenerTest : public ::testing::TestWithParam<ListenerKind> {
protected:
    // The packet count is read before the listener exists, so whatever it takes from the pool
    // counts as in use at teardown. Port 0 lets the system pick a free port, which is why the real
    // one is read back. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        startCount = MMORPGPacket::GetInUseCount();
        listener = GetParam().make(&recvQueue);
        ASSERT_TRUE(listener->Start(0, 2));
        port = listener->GetPort();
        ASSERT_NE(port, 0);
    }
    // The order matters: peers hang up first, then the listener goes while the queue it points to
    // still exists, and then the queue gives up its remaining packets. Only after that can the
    // in-use count match the one from SetUp; a packet left in the queue would look like a leak.
    void TearDown() override {
        peers.clear();
        listener.reset();
        recvQueue.Clear();
        EXPECT_EQ(MMORPGPacket::GetInUseCount(), startCount) << "every packet is back in the pool";
    }

    // Drives the listener as the packet-process thread does until `done` holds.
    template <class Pred>
    bool Pump(Pred done) {
        // The condition is tested after a receive round and a send round, so one pass can be
        // enough. Every pass also sends, so a test that needs packets to stay unsent must not wait
        // through Pump. The result is false when WaitUntil's default five seconds run out.
        return EngineProbe::WaitUntil([&] {
            listener->ProcessMessages();
            listener->SendAll();
            return done();
        });
    }

    // A peer connected and its connection object online on slot `index`.
    TestPeer& Connect(uint32_t index) {
        // Peers are held by pointer so that the returned reference survives growth of the vector.
        // The index does not choose a slot; it names the one the engine is expected to give. The
        // checks are EXPECT because ASSERT needs a function returning void.
        peers.push_back(std::make_unique<TestPeer>(port));
        EXPECT_TRUE(peers.back()->Connected());
        EXPECT_TRUE(Pump([&] { return Online(index); }));
        return *peers.back();
    }
    bool Online(uint32_t index) {
        // The lookup gives null for a slot that has had no connection yet, which counts as offline
        // here.
        IServerObj* object = listener->GetObjectByIndex(static_cast<int>(index));
        return object && listener->IsOnline(object);
    }

    // Writes the bytes and waits until the listener has taken them from the engine,
    // so that each write reaches the connection object as input of its own.
    void Deliver(TestPeer& peer, const std::string& bytes) {
        // The total covers all connections, so only one peer may have bytes under way. With 300
        // bytes already counted and 10 to write, the wait ends at 310. A failed ASSERT leaves only
        // this function, and the calling test goes on.
        const uint64_t target = listener->GetRecvTotalBytes() + bytes.size();
        ASSERT_TRUE(peer.Write(bytes));
        ASSERT_TRUE(Pump([&] { return listener->GetRecvTotalBytes() >= target; }));
    }

    std::vector<ReceivedPacket> AwaitPackets(size_t n) {
        std::vector<ReceivedPacket> got;
        // Each pass empties the queue, so the result may hold more than n packets, and a later
        // call sees only newer ones. On a timeout it holds fewer, which is why callers check the
        // size before indexing.
        Pump([&] {
            for (ReceivedPacket& p : TakeAll(recvQueue)) got.push_back(std::move(p));
            return got.size() >= n;
        });
        return got;
    }

    int32_t startCount = 0;
    LogCapture log;
    // Declared before the listener, which keeps a pointer to it, so member destruction also
    // removes the listener first.
    PacketQueue recvQueue;
    std::unique_ptr<INetProcess> listener;
    std::vector<std::unique_ptr<TestPeer>> peers;
    uint16_t port = 0;
    // The fixed seed gives every run the same bodies and split points, so a failure can be
    // repeated.
    std::mt19937 rng{20261212};
};

struct SentPacket {
    tagPackHead head;
    std::string body;
};

TEST_P(ListenerTest, FramesSplitAtRandomPointsArriveWholeWithDirectionAndPoolIndex) {
    Connect(0);
    // The sender sits on slot 1, so a pool index left at zero would be noticed.
    TestPeer& peer = Connect(1);
    EXPECT_TRUE(log.Contains(ELogLevel::Info, GetParam().connectLine(1)));

    std::vector<SentPacket> sent;
    std::string stream;
    std::uniform_int_distribution<int> byte(0, 255), bodyLen(0, 700);
    for (int i = 0; i < 150; ++i) {
        // Header fields as the peer chose them: the source type is not ours to fix.
        const tagPackHead head = MakeHead(static_cast<uint8_t>(1 + i % 14), i % 3 == 0 ? uint8_t{stLoginServer} : GetParam().peerType,
                                          stBalanceServer, rng(), static_cast<uint16_t>(rng()));
        // Every tenth body is empty, which covers a payload that is nothing but the header.
        std::string body(static_cast<size_t>(i % 10 == 0 ? 0 : bodyLen(rng)), '\0');
        for (char& c : body) c = static_cast<char>(byte(rng));
        stream += PacketFrame(head, body);
        sent.push_back({head, body});
    }
    for (size_t at = 0; at < stream.size();) {
        // Pieces run from 1 to 900 bytes while bodies reach 700, so one piece may end inside a
        // header or span several frames. The last piece is cut to what remains.
        const size_t n = std::min<size_t>(stream.size() - at, std::uniform_int_distribution<size_t>(1, 900)(rng));
        Deliver(peer, stream.substr(at, n));
        at += n;
    }

    const std::vector<ReceivedPacket> got = AwaitPackets(sent.size());
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        // A third of the packets name the login server as their source, yet the direction must be
        // the listener's own, so it cannot be derived from the header.
        EXPECT_EQ(got[i].dir, GetParam().recvDir);
        EXPECT_EQ(got[i].client, 1u);
        EXPECT_TRUE(SameHead(got[i].head, sent[i].head));
        EXPECT_EQ(got[i].body, sent[i].body);
    }
    EXPECT_EQ(log.Count(ELogLevel::Warn, "PackError"), 0);
}

TEST_P(ListenerTest, PayloadShorterThanTheHeaderIsLoggedAndDropped) {
    TestPeer& peer = Connect(0);
    const tagPackHead head = MakeHead(atNormal, GetParam().peerType, stBalanceServer, 3, 4);
    // Both frames go in one write. The second arriving whole shows that dropping the five-byte
    // payload left the stream in step.
    Deliver(peer, Frame("\x01\x02\x03\x04\x05") + PacketFrame(head, "after"));

    const std::vector<ReceivedPacket> got = AwaitPackets(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "after");
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "IServerObj::OnGetDispatchPack, PackError : 01 02 03 04 05 "));
    EXPECT_TRUE(TakeAll(recvQueue).empty());
}

// A frame that fails its checksum closes its own connection and nothing else:
// the frames before it are delivered, those after it are not, and the other
// connection is still served.
TEST_P(ListenerTest, ABadChecksumClosesOnlyItsConnection) {
    TestPeer& bad = Connect(0);
    TestPeer& good = Connect(1);
    // Checksums are switched on per connection object, so both slots must be set before either
    // peer writes a checksummed frame.
    for (int i = 0; i < 2; ++i) listener->GetObjectByIndex(i)->SetRecvCRC(true);
    const std::string head = HeadBytes(MakeHead(atNormal, GetParam().peerType, stBalanceServer, 7, 8));
    std::string corrupt = CrcFrame(head + "corrupt");
    // Flipping one bit after the frame is built keeps its length, so the frame is still cut out
    // correctly and fails on the checksum alone.
    corrupt.back() ^= 0x01;
    Deliver(bad, CrcFrame(head + "before") + corrupt + CrcFrame(head + "after"));
    EXPECT_TRUE(bad.ReadUntilEnd()) << "the server closed the connection";

    const std::vector<ReceivedPacket> got = AwaitPackets(2);
    // Exactly two packets: the good frame, then the disconnect notice. A delivered "after" would
    // change this count or the second packet's type.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].client, 0u);
    EXPECT_EQ(got[0].body, "before");
    EXPECT_EQ(got[1].client, 0u);
    EXPECT_EQ(got[1].head.Type, atDisconnect);
    EXPECT_FALSE(Online(0));
    EXPECT_EQ(log.Count(ELogLevel::Error, "Pack CRC Error! curCRC = "), 1);
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "Pack CRC Error, poolIndex = 0, IP = 127.0.0.1: connection closed"));

    Deliver(good, CrcFrame(head + "still served"));
    const std::vector<ReceivedPacket> later = AwaitPackets(1);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].client, 1u);
    EXPECT_EQ(later[0].body, "still served");
    EXPECT_TRUE(Online(1));
}

TEST_P(ListenerTest, CloseYieldsOneDisconnectPacketAndReconnectReusesTheSlot) {
    TestPeer& first = Connect(0);
    IServerObj* object = listener->GetObjectByIndex(0);
    ASSERT_NE(object, nullptr);
    const tagPackHead head = MakeHead(atNormal, stBalanceServer, GetParam().peerType, 11, 12);
    // Handed to the connection but not yet written when it closes.
    for (int i = 0; i < 5; ++i) listener->PushDistribute(OutgoingPacket(GetParam().sendDir, 0, head, "never sent"));
    // Half a frame: the part that must not be joined with the next connection's bytes.
    Deliver(first, PacketFrame(head, "cut short").substr(0, 10));
    first.Close();

    const std::vector<ReceivedPacket> got = AwaitPackets(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dir, GetParam().recvDir);
    EXPECT_EQ(got[0].client, 0u);
    // The notice carries no body, and its header is zero apart from the type and the last field,
    // 0xFFFF.
    EXPECT_TRUE(SameHead(got[0].head, MakeHead(atDisconnect, 0, 0, 0, 0xFFFF)));
    EXPECT_EQ(got[0].body, "");
    EXPECT_TRUE(log.Contains(ELogLevel::Info, GetParam().disconnectLine(0)));
    EXPECT_EQ(object->SendQueueCount(), 0) << "queued packets went back to the pool";
    EXPECT_FALSE(listener->IsOnline(object));

    TestPeer& second = Connect(0);
    // The same object serves the slot's next connection, so anything left in it from the first
    // would leak into the second.
    EXPECT_EQ(listener->GetObjectByIndex(0), object);
    EXPECT_EQ(listener->GetObjectByIndex(1), nullptr) << "the slot was reused, no new one made";
    Deliver(second, PacketFrame(head, "whole"));
    const std::vector<ReceivedPacket> again = AwaitPackets(1);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].body, "whole");
    listener->PushDistribute(OutgoingPacket(GetParam().sendDir, 0, head, "for the second", IServerObj::kFirstSerial + 1));
    listener->SendAll();
    const std::string want = PacketFrame(head, "for the second");
    // The first bytes read must be this frame, so any leftover sent ahead of it would shift the
    // comparison and fail.
    EXPECT_EQ(second.Read(want.size()), want) << "nothing meant for the first connection came before it";
    EXPECT_EQ(log.Count(ELogLevel::Info, GetParam().disconnectLine(0)), 1);
}

TEST_P(ListenerTest, QueuedPacketsArriveFramedAtTheRightPeerInOrder) {
    TestPeer* peer[2] = {&Connect(0), &Connect(1)};
    std::string expected[2];
    std::uniform_int_distribution<int> bodyLen(0, 400), which(0, 1);
    const int kPackets = 400;
    for (int i = 0; i < kPackets; ++i) {
        const uint32_t to = static_cast<uint32_t>(which(rng));
        // The running number in the header and the patterned body make frames differ, so a swapped
        // or misrouted one breaks the byte comparison.
        const tagPackHead head = MakeHead(atNormal, stBalanceServer, GetParam().peerType, 1000u + i, static_cast<uint16_t>(i));
        const std::string body = Pattern(static_cast<size_t>(bodyLen(rng)), static_cast<uint32_t>(i));
        expected[to] += PacketFrame(head, body);
        listener->PushDistribute(OutgoingPacket(GetParam().sendDir, to, head, body));
    }
    listener->SendAll();
    EXPECT_EQ(listener->OutgoingCount(), 0);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(listener->GetObjectByIndex(i)->SendQueueCount(), 0);
        EXPECT_EQ(peer[i]->Read(expected[i].size()), expected[i]);
    }
    EXPECT_EQ(listener->GetSendTotalBytes(), expected[0].size() + expected[1].size());
    // Coalesced: one engine write per 8 KiB of frames, not one per frame.
    const uint64_t writes = listener->Engine().GetStatistic(nsPushSendMsgTotal);
    // For 84,000 bytes the bound is 10 + 4 = 14 writes, far below the 400 frames. Dividing by 8000
    // rather than 8192, plus the 4, leaves room for batches that are not full.
    EXPECT_LE(writes, (expected[0].size() + expected[1].size()) / 8000 + 4);
    EXPECT_EQ(log.Count(ELogLevel::Warn), 0);
}

TEST_P(ListenerTest, PacketsForClosedOrUnknownConnectionsAreDroppedAndTheRestStillGoOut) {
    TestPeer& peer = Connect(0);
    TestPeer& gone = Connect(1);
    gone.Close();
    // The close must have been processed first, or slot 1 would still count as online when the
    // packet for it is sent.
    ASSERT_TRUE(Pump([&] { return !Online(1); }));
    TakeAll(recvQueue);

    const tagPackHead head = MakeHead(atNormal, stBalanceServer, GetParam().peerType, 5, 5);
    listener->PushDistribute(OutgoingPacket(GetParam().sendDir, 1, head, "to the closed one"));
    listener->PushDistribute(OutgoingPacket(GetParam().sendDir, 9, head, "to no one"));
    // Pushed last, so it arrives only if the two undeliverable packets did not end the round.
    listener->PushDistribute(OutgoingPacket(GetParam().sendDir, 0, head, "delivered"));
    listener->SendAll();

    EXPECT_EQ(log.Count(ELogLevel::Warn, "ThreadDispToAllClient error packet:FF CC "), 2);
    EXPECT_EQ(listener->OutgoingCount(), 0);
    const std::string want = PacketFrame(head, "delivered");
    EXPECT_EQ(peer.Read(want.size()), want);
}

// Packets handed to a connection that closes before the write round, and a
// new connection on the slot by then: the engine refuses them, so the new
// peer sees only its own.
TEST_P(ListenerTest, PacketsWaitingForAClosedConnectionNeverReachTheSlotsNextOne) {
    TestPeer& first = Connect(0);
    const tagPackHead head = MakeHead(atNormal, stBalanceServer, GetParam().peerType, 5, 5);
    for (int i = 0; i < 3; ++i)
        listener->PushDistribute(OutgoingPacket(GetParam().sendDir, 0, head, "for the first", IServerObj::kFirstSerial));
    first.Close();
    // The packet-process thread's side only, so the round waits.
    ASSERT_TRUE(EngineProbe::WaitUntil([&] {
        listener->ProcessMessages();
        return !Online(0);
    }));
    // Connect is not used here because it pumps, and its send round would run before the new
    // connection is up.
    peers.push_back(std::make_unique<TestPeer>(port));
    TestPeer& next = *peers.back();
    ASSERT_TRUE(EngineProbe::WaitUntil([&] {
        listener->ProcessMessages();
        return Online(0);
    }));
    listener->SendAll();
    EXPECT_EQ(listener->GetObjectByIndex(0)->SendQueueCount(), 0) << "back to the pool";
    listener->PushDistribute(OutgoingPacket(GetParam().sendDir, 0, head, "for the next", IServerObj::kFirstSerial + 1));
    listener->SendAll();
    const std::string want = PacketFrame(head, "for the next");
    EXPECT_EQ(next.Read(want.size()), want);
}

// The slot's next connection never gets what was meant for the one before;
// a packet that names no connection goes to whichever is up.
TEST_P(ListenerTest, PacketsNamingAnEarlierConnectionOfTheSlotAreDropped) {
    Connect(0).Close();
    // Without this wait, the next Connect could take the old connection, still marked online, for
    // the new one.
    ASSERT_TRUE(Pump([&] { return !Online(0); }));
    TestPeer& next = Connect(0);
    TakeAll(recvQueue);
    EXPECT_EQ(listener->GetObjectByIndex(0)->GetSerial(), IServerObj::kFirstSerial + 1);

    const tagPackHead head = MakeHead(atNormal, stBalanceServer, GetParam().peerType, 5, 5);
    // Three cases against current connection 2: serial 1 is dropped with a warning, serial 2
    // matches, and the wildcard goes to whoever is connected.
    listener->PushDistribute(OutgoingPacket(GetParam().sendDir, 0, head, "for the one before", IServerObj::kFirstSerial));
    listener->PushDistribute(OutgoingPacket(GetParam().sendDir, 0, head, "for this one", IServerObj::kFirstSerial + 1));
    listener->PushDistribute(OutgoingPacket(GetParam().sendDir, 0, head, "for any", IServerObj::kAnyConnection));
    listener->SendAll();

    EXPECT_EQ(log.Count(ELogLevel::Warn, "ThreadDispToAllClient packet for a closed connection (poolIndex = 0, connection 1, now 2):FF CC "), 1);
    const std::string want = PacketFrame(head, "for this one") + PacketFrame(head, "for any");
    EXPECT_EQ(next.Read(want.size()), want);
}

TEST_P(ListenerTest, CloseAllOnlineFromAnotherThreadClosesEveryConnection) {
    TestPeer& a = Connect(0);
    TestPeer& b = Connect(1);
    // The join ends the other thread's call before the test thread pumps again; the disconnect
    // packets are then collected by AwaitPackets.
    std::thread([&] { listener->CloseAllOnline(); }).join();
    const std::vector<ReceivedPacket> got = AwaitPackets(2);
    ASSERT_EQ(got.size(), 2u);
    for (const ReceivedPacket& p : got) EXPECT_EQ(p.head.Type, atDisconnect);
    EXPECT_EQ(listener->GetOnlineCount(), 0);
    EXPECT_TRUE(a.ReadUntilEnd());
    EXPECT_TRUE(b.ReadUntilEnd());
}

TEST_P(ListenerTest, FindObjectNamesTheSlotsObject) {
    Connect(0);
    EXPECT_EQ(listener->FindObject(0), listener->GetObjectByIndex(0));
    EXPECT_EQ(listener->FindObject(0)->GetIP(), "127.0.0.1");
    EXPECT_EQ(listener->FindObject(3), nullptr);
}

TEST_P(ListenerTest, ATakenPortFailsToStartAndAStoppedListenerStartsAgain) {
    // Shares the receive queue but asks for the port the fixture's listener already holds, so its
    // start must fail.
    auto other = GetParam().make(&recvQueue);
    EXPECT_FALSE(other->Start(port, 1));
    listener->Stop();
    EXPECT_FALSE(listener->IsStarted());
    ASSERT_TRUE(listener->Start(0, 1));
    // A restart on port 0 may land on a different port, and Connect dials this member, so it has
    // to be refreshed.
    port = listener->GetPort();
    Connect(0);
}

// The generator puts the listener's name in each test's name instead of an index; GoogleTest
// requires these names to be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Listeners, ListenerTest, ::testing::Values(kRunGate, kMapServer),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace MMORPG
