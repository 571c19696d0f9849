// Listener behaviour on a scripted engine: message orders a real engine does
// not produce, refused writes, and the packet recorder hooks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/FakeNetService.h"
#include "net/IPackRecorder.h"
#include "net/MapServerCore.h"
#include "net/RunGateCore.h"
#include "net/WireFrames.h"
#include "packet/PackDir.h"
#include "packet/PacketTypes.h"
#include "support/LogCapture.h"

namespace MMORPG {
namespace {

// Tests script the engine by queueing messages on it, run the listener with ProcessMessages or
// SendAll, then look at the packets in recvQueue and at what the engine was asked to send or
// close.
class NetProcessTest : public ::testing::Test {
protected:
    void SetUp() override { startCount = MMORPGPacket::GetInUseCount(); }
    // The count is compared only after the listener and the queue have let go of their packets; a
    // packet still held by either would look like a leak.
    void TearDown() override {
        listener.reset();
        recvQueue.Clear();
        EXPECT_EQ(MMORPGPacket::GetInUseCount(), startCount) << "every packet is back in the pool";
    }

    // Slot 0 announced and connected, its object online.
    IServerObj& ConnectSlot0() {
        engine->Announce(0);
        engine->Queue(0, NET_MSG_ON_CLIENTCONNECT);
        listener->ProcessMessages();
        IServerObj* object = listener->GetObjectByIndex(0);
        EXPECT_TRUE(object && listener->IsOnline(object));
        return *object;
    }

    // A MapServer listener in place of the RunGate one, on its own engine, with
    // slot 0 announced and connecting.
    FakeNetService& UseMapServerListener() {
        // From here on `engine` means the new one, so a reference to the earlier engine must not
        // be used again. The messages are only queued: slot 0 comes online when the test calls
        // ProcessMessages.
        engine = new FakeNetService;
        listener = std::make_unique<MapServerCore>(&recvQueue, QZNetServicePtr(engine));
        engine->Announce(0);
        engine->Queue(0, NET_MSG_ON_CLIENTCONNECT);
        return *engine;
    }

    int32_t startCount = 0;
    PacketQueue recvQueue;
    // Has to be declared before `listener`, whose initializer wraps this pointer; the same goes
    // for recvQueue, whose address it takes.
    FakeNetService* engine = new FakeNetService;
    std::unique_ptr<INetProcess> listener = std::make_unique<RunGateCore>(&recvQueue, QZNetServicePtr(engine));
    LogCapture log;
};

TEST_F(NetProcessTest, NewListenerCapsUnsentBytesOfItsEngine) {
    ASSERT_FALSE(engine->options.empty());
    // The cap has to be the first option the listener sets on its engine; 0x20000000 bytes is 512
    // MiB.
    EXPECT_EQ(engine->options.front(), std::make_pair(int32_t{nopMaxSendBuffBytes}, int64_t{0x20000000}));
    EXPECT_EQ(listener->GetName(), "RunGate");
    EXPECT_EQ(listener->GetServerType(), uint32_t{stRunGate});
    EXPECT_EQ(listener->GetSendText(), "0.00 kb/s, total: 0.00 kb Cnt: 0(2.00 kb)(Commit:14.00 kb)");
}

TEST_F(NetProcessTest, SecondConnectOfAnOnlineSlotClosesItAndEndsTheCall) {
    ConnectSlot0();
    engine->Queue(0, NET_MSG_ON_CLIENTCONNECT);
    engine->Queue(0, NET_MSG_ON_RECV, PacketFrame(MakeHead(atNormal, stRunGate, stBalanceServer, 1, 2), "x"));
    listener->ProcessMessages();

    // The close is only requested. The scripted engine reports no disconnect of its own, so the
    // object stays online and the next call still delivers the packet.
    EXPECT_EQ(engine->closed, std::vector<uint32_t>{0});
    EXPECT_TRUE(log.Contains(ELogLevel::Debug, "那么断开这个连接, 当前socketID = 100, poolIndex = 0"));
    EXPECT_EQ(listener->GetOnlineCount(), 1);
    EXPECT_EQ(engine->messages.size(), 1u) << "the rest waits for the next call";
    listener->ProcessMessages();
    EXPECT_EQ(TakeAll(recvQueue).size(), 1u);
}

// The slot is announced but never connected. For an online slot a disconnect puts a packet into
// recvQueue; here nothing may be queued, logged or counted.
TEST_F(NetProcessTest, DisconnectOfASlotThatIsNotOnlineChangesNothing) {
    engine->Announce(0);
    engine->Queue(0, NET_MSG_ON_CONNECT_ERROR);
    listener->ProcessMessages();
    EXPECT_EQ(recvQueue.Count(), 0);
    EXPECT_EQ(log.Count(ELogLevel::Info, "Disconnect!"), 0);
    EXPECT_EQ(listener->GetOnlineCount(), 0);
}

TEST_F(NetProcessTest, MessagesForUnknownSlotsEndTheCall) {
    struct Case {
        int32_t code;
        bool announced;  // the slot exists but has no object
        const char* warning;
    };
    // A null warning means that no warning may be logged. The send error shares the text of the
    // plain connection error.
    const Case cases[] = {
        {NET_MSG_ON_CLIENTCONNECT, false, "NET_MSG_ON_CLIENTCONNECT curQZNetClient == NULL"},
        {NET_MSG_ON_CLIENTCONNECT, true, "NET_MSG_ON_CLIENTCONNECT curServerObj == NULL"},
        {NET_MSG_ON_CONNECT_ERROR_SEND, false, "NET_MSG_ON_CONNECT_ERROR curQZNetClient == NULL"},
        {NET_MSG_ON_RECV, false, nullptr},
        {NET_MSG_ON_IDLE, false, nullptr},
        {NET_MSG_ON_CLIENTCREATE, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        FakeNetService* e = new FakeNetService;
        RunGateCore l(&recvQueue, QZNetServicePtr(e));
        // Adds the client without queueing an announcement, so the listener finds a slot but has
        // made no object for it.
        if (c.announced) e->clients.push_back(std::make_unique<FakeNetClient>(0));
        e->Queue(0, c.code, "ab");
        e->Queue(0, 999);  // an unknown code, left for the next call
        log.Clear();
        l.ProcessMessages();
        // Two messages were queued; the one left is 999, which shows that the first ended the
        // call. The warnings are counted before the second call, so whatever 999 may log stays out
        // of the count.
        EXPECT_EQ(e->messages.size(), 1u);
        EXPECT_EQ(log.Count(ELogLevel::Warn), c.warning ? 1 : 0);
        if (c.warning) {
            EXPECT_TRUE(log.Contains(ELogLevel::Warn, c.warning));
        }
        l.ProcessMessages();
        EXPECT_TRUE(e->messages.empty());
    }
}

TEST_F(NetProcessTest, RefusedWriteDropsTheQueuedPacketsButKeepsTheConnection) {
    IServerObj& object = ConnectSlot0();
    // Needed because SendAll writes nothing until the listener has been started.
    listener->Start(0, 1);
    engine->refuseSends = true;
    const tagPackHead head = MakeHead(atNormal, stBalanceServer, stRunGate, 7, 3);
    for (int i = 0; i < 40; ++i) listener->PushDistribute(OutgoingPacket(BALANCESERVER_TO_RUNGATE, 0, head, std::string(300, 'a')));
    listener->SendAll();

    EXPECT_TRUE(log.Contains(ELogLevel::Warn, "GameServer Send Failed : No buffer space available"));
    EXPECT_TRUE(log.Contains(ELogLevel::Warn, ", send error : No buffer space available"));
    // The refused packets are gone, not kept for a retry, while the connection stays open and
    // online.
    EXPECT_EQ(object.SendQueueCount(), 0);
    EXPECT_TRUE(listener->IsOnline(&object));
    EXPECT_TRUE(engine->closed.empty());

    // The next round carries only what was queued after the failure.
    engine->refuseSends = false;
    listener->PushDistribute(OutgoingPacket(BALANCESERVER_TO_RUNGATE, 0, head, "fresh"));
    listener->SendAll();
    // An exact match: any remainder of the 40 dropped packets would show up in front of "fresh".
    EXPECT_EQ(engine->SentTo(0), PacketFrame(head, "fresh"));
}

TEST_F(NetProcessTest, SendsNothingWhileNotRunning) {
    ConnectSlot0();
    listener->PushDistribute(OutgoingPacket(BALANCESERVER_TO_RUNGATE, 0, MakeHead(atNormal, stBalanceServer, stRunGate, 1, 1), "a"));
    // The packet is held, not dropped: the same one goes out after Start without being pushed
    // again.
    listener->SendAll();
    EXPECT_EQ(engine->sendCalls, 0);
    listener->Start(0, 1);
    listener->SendAll();
    EXPECT_EQ(engine->sent.size(), 1u);
}

// CloseAllOnline only leaves a request, and the closing happens inside ProcessMessages. Slot 1 is
// announced but never connected, so it is passed over and the engine sees 0 and 2.
TEST_F(NetProcessTest, CloseAllOnlineIsCarriedOutByTheNextProcessMessages) {
    engine->Announce(0);
    engine->Announce(1);
    engine->Announce(2);
    engine->Queue(0, NET_MSG_ON_CLIENTCONNECT);
    engine->Queue(2, NET_MSG_ON_CLIENTCONNECT);
    listener->ProcessMessages();
    listener->CloseAllOnline();
    EXPECT_TRUE(engine->closed.empty());
    listener->ProcessMessages();
    EXPECT_EQ(engine->closed, (std::vector<uint32_t>{0, 2}));
    listener->ProcessMessages();
    EXPECT_EQ(engine->closed.size(), 2u) << "asked once, done once";
}

// Records what the links hand to the recorder of each id.
struct RecorderSpy final : IPackRecorder {
    void RecordRecv(const uint8_t* bytes, size_t n) override { recv.emplace_back(reinterpret_cast<const char*>(bytes), n); }
    void RecordSend(const uint8_t* bytes, size_t n, uint32_t session) override {
        sent.emplace_back(reinterpret_cast<const char*>(bytes), n);
        sessions.push_back(session);
    }
    // `sent` and `sessions` grow together: entry i of one belongs to entry i of the other.
    std::vector<std::string> recv, sent;
    std::vector<uint32_t> sessions;
};

// FindSpy is a free function that gets nothing but an id, so the spy and its id sit in globals.
// That allows one recorder at a time.
RecorderSpy* g_Spy = nullptr;
int g_SpyId = 0;
// Any other id gets null, which stands for having no recorder.
IPackRecorder* FindSpy(int id) { return id == g_SpyId ? g_Spy : nullptr; }

struct ScopedRecorder {
    // Declare the spy before this object: locals are destroyed in reverse order, so the finder is
    // taken out while the spy still exists.
    ScopedRecorder(int id, RecorderSpy& spy) {
        g_Spy = &spy;
        g_SpyId = id;
        SetPackRecorderFinder(&FindSpy);
    }
    ~ScopedRecorder() { SetPackRecorderFinder(nullptr); }
};

// All three packets arrive without a recorder and all three are still delivered; only the first
// logs the warning.
TEST_F(NetProcessTest, MapServerWithoutRecorderWarnsOncePerConnectionObject) {
    FakeNetService& e = UseMapServerListener();
    const std::string frame = PacketFrame(MakeHead(atInner, stMapServer, stBalanceServer, 1, 2), "body");
    for (int i = 0; i < 3; ++i) e.Queue(0, NET_MSG_ON_RECV, frame);
    listener->ProcessMessages();
    EXPECT_EQ(TakeAll(recvQueue).size(), 3u);
    EXPECT_EQ(log.Count(ELogLevel::Warn, "MapServer::OnGetPack PackRecorder == NULL"), 1);
}

TEST_F(NetProcessTest, RecordersSeeReceivedPayloadsSentFramesAndTheDisconnectHeader) {
    RecorderSpy spy;
    ScopedRecorder installed(RunGate::kRecorderId, spy);
    ConnectSlot0();
    listener->Start(0, 1);
    const tagPackHead in = MakeHead(atNormal, stRunGate, stBalanceServer, 5, 6);
    engine->Queue(0, NET_MSG_ON_RECV, PacketFrame(in, "hello"));
    listener->ProcessMessages();
    const tagPackHead out = MakeHead(atNormal, stBalanceServer, stRunGate, 77, 6);
    listener->PushDistribute(OutgoingPacket(BALANCESERVER_TO_RUNGATE, 0, out, "reply"));
    listener->SendAll();
    engine->Queue(0, NET_MSG_ON_CONNECT_ERROR);
    listener->ProcessMessages();

    const tagPackHead bye = MakeHead(atDisconnect, 0, 0, 0, 0xFFFF);
    // Received data is recorded as header plus body without the framing, sent data as the whole
    // frame. The disconnect adds a bare header made by the listener, with no bytes from the peer
    // behind it.
    EXPECT_EQ(spy.recv, (std::vector<std::string>{HeadBytes(in) + "hello", HeadBytes(bye)}));
    EXPECT_EQ(spy.sent, std::vector<std::string>{PacketFrame(out, "reply")});
    // The session is the one in the outgoing header, 77, not the 5 of the packet received before.
    EXPECT_EQ(spy.sessions, std::vector<uint32_t>{77});
    // The "hello" packet and the one made for the disconnect.
    EXPECT_EQ(TakeAll(recvQueue).size(), 2u);
}

TEST_F(NetProcessTest, MapServerRecordsHeaderAndBodyOfEveryPacket) {
    RecorderSpy spy;
    ScopedRecorder installed(MapServer::kRecorderId, spy);
    FakeNetService& e = UseMapServerListener();
    const tagPackHead head = MakeHead(atInner, stMapServer, stBalanceServer, 9, 1);
    // Both frames arrive in one engine message, so the listener has to split them. The second has
    // no body and is recorded as its header alone.
    e.Queue(0, NET_MSG_ON_RECV, PacketFrame(head, "abc") + PacketFrame(head, ""));
    listener->ProcessMessages();
    // The payload once as received by the connection, once as passed on by MapServer.
    EXPECT_EQ(spy.recv, (std::vector<std::string>{HeadBytes(head) + "abc", HeadBytes(head) + "abc", HeadBytes(head), HeadBytes(head)}));
    EXPECT_EQ(log.Count(ELogLevel::Warn, "PackRecorder == NULL"), 0);
    EXPECT_EQ(TakeAll(recvQueue).size(), 2u);
}

TEST_F(NetProcessTest, MapServerGivesBackTheRecordBufferALargePacketGrew) {
    RecorderSpy spy;
    ScopedRecorder installed(MapServer::kRecorderId, spy);
    FakeNetService& e = UseMapServerListener();
    const tagPackHead head = MakeHead(atInner, stMapServer, stBalanceServer, 9, 1);
    const std::string large(1 << 20, 'x');
    const std::string bytes = PacketFrame(head, large) + PacketFrame(head, "small");
    // Cuts the stream into pieces as large as one engine message, so the 1 MiB packet has to be
    // put together from many; substr shortens the last piece.
    for (size_t at = 0; at < bytes.size(); at += kNetMsgDataSize) e.Queue(0, NET_MSG_ON_RECV, bytes.substr(at, kNetMsgDataSize));
    listener->ProcessMessages();
    // Two records for each of the two packets. Index 1 is the second record of the large one, the
    // copy MapServer passes on.
    ASSERT_EQ(spy.recv.size(), 4u);
    EXPECT_EQ(spy.recv[1], HeadBytes(head) + large) << "recorded whole";
    // The cast holds because the listener is a MapServerCore here; with the fixture's default
    // RunGate listener it would be wrong.
    auto* map = static_cast<MapServer*>(listener->FindObject(0));
    ASSERT_NE(map, nullptr);
    // Measured after the small packet has followed the large one. The bound of 64 KiB is a
    // sixteenth of the large body, so a buffer kept at its grown size fails.
    EXPECT_LT(map->HeldBytes(), 64u * 1024) << "the 1 MiB copy stays with the connection";
    EXPECT_EQ(TakeAll(recvQueue).size(), 2u);
}

}  // namespace
}  // namespace MMORPG
