// What a simulated map server does on its own: moves players to other maps
// and lines, saves their data, broadcasts to its maps, crashes.
#include <algorithm>

#include "packet/PacketTypes.h"
#include "records/MapServerPlayerRecords.h"
#include "records/PlayerRecords.h"
#include "sim/SimClientProtocol.h"
#include "sim/SimMapServer.h"
#include "sim/SimPlayerData.h"

namespace MMORPG::sim {

namespace {
// The destination reads the outcome the source chose from the ask's text.
constexpr const char* kOutcomeText[] = {"sim:accept", "sim:refuse", "sim:silent", "sim:nomap"};
// What the destination answers when it refuses, and what the source then expects.
constexpr uint8_t kRefusal = 5;
// A DataMapID no map server of the scenario serves.
constexpr uint32_t kMissingMap = 777;

}  // namespace

void SimMapServer::StartActions() {
    Every(m_ChangeTimer, m_Actions.changeMapEveryMs, &SimMapServer::AskToMove);
    Every(m_SaveTimer, m_Actions.saveEveryMs, &SimMapServer::SaveOnePlayer);
    Every(m_BroadcastTimer, m_Actions.broadcastEveryMs, &SimMapServer::Broadcast);
}

void SimMapServer::StopAsking() {
    asio::post(m_ChangeTimer.get_executor(), [this] { m_ChangeTimer.cancel(); });
}

void SimMapServer::Every(asio::steady_timer& timer, int ms, void (SimMapServer::*action)()) {
    if (ms <= 0 || m_Stopping) return;
    timer.expires_after(std::chrono::milliseconds(ms));
    timer.async_wait([this, &timer, ms, action](asio::error_code ec) {
        if (ec || m_Stopping) return;
        if (m_Registered) (this->*action)();
        Every(timer, ms, action);
    });
}

uint32_t SimMapServer::RandomPlayerInWorld() {
    if (m_Players.empty()) return 0;
    auto it = m_Players.begin();
    std::advance(it, static_cast<long>(m_Random() % m_Players.size()));
    for (size_t n = 0; n < m_Players.size(); ++n, ++it) {
        if (it == m_Players.end()) it = m_Players.begin();
        if (it->second.inWorld && !it->second.moving) return it->first;
    }
    return 0;
}

// ---- change of map: the source ---------------------------------------------------

void SimMapServer::AskToMove() {
    const uint32_t sessionID = RandomPlayerInWorld();
    if (sessionID == 0) return;
    Player& p = m_Players[sessionID];
    Change change;
    if (!PickDestination(p, PickOutcome(), change)) return;
    const SimMapSpec* dest = nullptr;
    for (const SimMapSpec& m : m_Scenario)
        if (m.mapID == change.destMapID) dest = &m;
    tagMBChangeMapRequest request;
    request.DataMapID = dest ? dest->dataMapID : kMissingMap;
    request.DestMapID = change.destMapID;
    request.ValueB = 10 + m_Random() % 200;  // where the player appears
    request.ValueC = 10 + m_Random() % 200;
    request.Text = kOutcomeText[static_cast<int>(change.outcome)];
    p.moving = true;
    p.change = change;
    ++m_Changes.requested;
    Send(atInner, sessionID, static_cast<uint16_t>(p.indexInMap), Encode(request));
}

SimChangeOutcome SimMapServer::PickOutcome() {
    const int weights[] = {m_Actions.acceptWeight, m_Actions.refuseWeight, m_Actions.silentWeight, m_Actions.noMapWeight};
    int total = 0;
    for (int w : weights) total += std::max(w, 0);
    if (total == 0) return SimChangeOutcome::Accept;
    int roll = static_cast<int>(m_Random() % static_cast<uint32_t>(total));
    for (int i = 0; i < 4; ++i) {
        roll -= std::max(weights[i], 0);
        if (roll < 0) return static_cast<SimChangeOutcome>(i);
    }
    return SimChangeOutcome::Accept;
}

// Another map of the scenario that is not this server's, preferring another
// line of the player's own map one time in two; a map nobody serves for NoMap.
bool SimMapServer::PickDestination(const Player& p, SimChangeOutcome outcome, Change& change) {
    change.outcome = outcome;
    if (m_CrashWatch) {
        change.crashesBefore = m_CrashWatch->crashes;
        change.mapDown = change.crashesBefore != m_CrashWatch->recovered;
    }
    if (outcome == SimChangeOutcome::NoMap) {
        change.destMapID = kMissingMap;
        return true;
    }
    const SimMapSpec* own = Spec(p.mapID);
    std::vector<const SimMapSpec*> others, lines;
    for (const SimMapSpec& m : m_Scenario) {
        if (Serves(m.mapID)) continue;
        others.push_back(&m);
        if (own && m.dataMapID == own->dataMapID) lines.push_back(&m);
    }
    const auto& from = (!lines.empty() && m_Random() % 2 == 0) ? lines : others;
    if (from.empty()) return false;
    const SimMapSpec* dest = from[m_Random() % from.size()];
    change.destMapID = dest->mapID;
    change.lineChange = own && dest->dataMapID == own->dataMapID;
    return true;
}

bool SimMapServer::ExpectedResult(const Change& change, uint8_t result) const {
    switch (change.outcome) {
    case SimChangeOutcome::Accept: return result == tagBMCanChangeMap::kAccepted;
    case SimChangeOutcome::Refuse: return result == kRefusal;
    case SimChangeOutcome::Silent: return result == tagBMCanChangeMap::kRefused;
    case SimChangeOutcome::NoMap: return result == tagBMCanChangeMap::kNoSuchMap;
    }
    return false;
}

// The route server's word on an ask (sub-type 6): the outcome chosen, or the
// player is handed over to the destination.
void SimMapServer::OnCanChangeMap(const SimPacket& packet) {
    tagBMCanChangeMap answer;
    if (answer.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size()) == 0) {
        CheckFailed("can-change-map answer unreadable", std::to_string(packet.body.size()) + " bytes");
        return;
    }
    auto it = m_Players.find(packet.head.SessionID);
    if (it == m_Players.end()) {  // the player left meanwhile
        ++m_Changes.abandoned;
        return;
    }
    Player& p = it->second;
    if (!p.moving) {
        CheckFailed("can-change-map answer without a request");
        return;
    }
    p.moving = false;
    const Change change = p.change;
    const bool crashBetween = change.mapDown || (m_CrashWatch && m_CrashWatch->crashes != change.crashesBefore);
    // The route server refuses a request it cannot take now (it is still
    // moving the player, or the player is leaving); the player stays here.
    if (answer.Result == tagBMCanChangeMap::kRefused && change.outcome != SimChangeOutcome::Silent &&
        answer.DestMapID == change.destMapID && answer.Text.empty()) {
        ++m_Changes.busy;
        return;
    }
    if (!ExpectedResult(change, answer.Result) || (change.outcome != SimChangeOutcome::NoMap && answer.DestMapID != change.destMapID)) {
        if (crashBetween) ++m_Changes.abandoned;
        else
            CheckFailed("change of map answered otherwise than asked",
                        "to " + std::to_string(change.destMapID) + " (" + kOutcomeText[static_cast<int>(change.outcome)] +
                            "), answered with result " + std::to_string(answer.Result) + " for MapID " + std::to_string(answer.DestMapID));
        return;
    }
    switch (change.outcome) {
    case SimChangeOutcome::Refuse: ++m_Changes.refused; return;
    case SimChangeOutcome::Silent: ++m_Changes.timedOut; return;
    case SimChangeOutcome::NoMap: ++m_Changes.noMap; return;
    case SimChangeOutcome::Accept: break;
    }
    // Hand over: the client learns where it goes, the route server gets the
    // player's data for the destination, and this map lets the player go.
    SendToClient(it->first, p, BodyWriter().Byte(client::kWelcomeCmd).Byte(client::kMovingSub).DWord(change.destMapID).Take());
    tagMGPlayerRemap remap;
    remap.PlayerID = it->first;
    remap.DestMapID = static_cast<uint16_t>(change.destMapID);
    remap.PlayerData = StreamOf(it->first, p);
    remap.LineChangeFlag = change.lineChange ? 1 : 0;
    remap.LineChangeKind = static_cast<uint8_t>(m_Random() % 2);
    Send(atInner, it->first, static_cast<uint16_t>(p.indexInMap), Encode(remap));
    ++m_Changes.handedOver;
    if (p.inWorld) --m_PlayersInWorld;
    m_Players.erase(it);
}

// ---- change of map: the destination -------------------------------------------------

// The route server asks (sub-type 7) whether a player may come; the source
// wrote into the text how this is to end.
void SimMapServer::OnChangeMapAsk(const SimPacket& packet) {
    tagBMChangeMapAsk ask;
    if (ask.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size()) == 0) {
        CheckFailed("change-map ask unreadable", std::to_string(packet.body.size()) + " bytes");
        return;
    }
    if (!Serves(ask.DestMapID)) CheckFailed("change-map ask for a map this server does not serve");
    if (ask.Text == kOutcomeText[static_cast<int>(SimChangeOutcome::Silent)]) {
        ++m_Changes.asksIgnored;
        return;
    }
    tagMGPlayerChangeMapAskAnswer answer;
    answer.PlayerID = ask.PlayerID;
    const bool accept = ask.Text == kOutcomeText[static_cast<int>(SimChangeOutcome::Accept)];
    answer.Answer = accept ? tagBMCanChangeMap::kAccepted : kRefusal;
    answer.Text = accept ? "" : "full";
    ++m_Changes.asksAnswered;
    Send(atInner, 0, 0, Encode(answer));
}

// The source's remap, passed on (sub-type 8): the player arrives with its
// data, is greeted, and the route server hears the new index (sub-type 5).
void SimMapServer::OnRemap(const SimPacket& packet) {
    tagMGPlayerRemap remap;
    if (remap.ReadFromBuffer(packet.body.data(), packet.body.size(), packet.body.size()) == 0) {
        CheckFailed("remap unreadable", std::to_string(packet.body.size()) + " bytes");
        return;
    }
    const auto data = ReadPlayerStream(remap.PlayerData);
    if (!data || !data->crcOK || data->flag != 0 || data->state.sessionID != packet.head.SessionID) {
        CheckFailed("remap whose player data is not the source's");
        return;
    }
    if (remap.PlayerID != packet.head.SessionID) CheckFailed("remap for another player than its session's");
    if (!Serves(remap.DestMapID)) CheckFailed("remap for a map this server does not serve");
    Player& p = m_Players[packet.head.SessionID];
    p = Player{};
    p.mapID = remap.DestMapID;
    p.indexInMap = m_NextIndex++;
    p.inWorld = true;
    p.nextSeq = data->state.nextSeq;
    ++m_PlayersInWorld;
    ++m_Changes.arrived;
    Welcome(packet.head.SessionID, p);
    tagMGPlayerRemapOK ok;
    ok.SubType = mgPlayerRemapOKChangeMap;
    ok.IndexInMapServer = static_cast<int32_t>(p.indexInMap);
    Send(atInner, packet.head.SessionID, static_cast<uint16_t>(p.indexInMap), Encode(ok));
}

// ---- saves, broadcasts, crash ----------------------------------------------------

std::string SimMapServer::StreamOf(uint32_t sessionID, const Player& p, bool corrupt) const {
    SimPlayerState state;
    state.sessionID = sessionID;
    state.mapID = p.mapID;
    const SimMapSpec* spec = Spec(p.mapID);
    state.dataMapID = spec ? spec->dataMapID : 0;
    state.nextSeq = p.nextSeq;
    return MakePlayerStream(state, corrupt);
}

// A new player data block (sub-type 80: 80, 2, 1, the stream); now and then
// with a wrong CRC, which the route server is to mark for the data server.
void SimMapServer::SaveOnePlayer() {
    const uint32_t sessionID = RandomPlayerInWorld();
    if (sessionID == 0) return;
    const Player& p = m_Players[sessionID];
    ++m_SaveCount;
    const bool corrupt = m_Actions.corruptSaveEvery > 0 && m_SaveCount % static_cast<uint64_t>(m_Actions.corruptSaveEvery) == 0;
    const std::string stream = StreamOf(sessionID, p, corrupt);
    Send(atInner, sessionID, static_cast<uint16_t>(p.indexInMap),
         BodyWriter().Byte(mgPlayerDataSave).Byte(2).Byte(1).Text(stream).Take());
    ++m_SavesSent;
}

// A client packet for every player of this server's maps (sub-type 8), sent
// on behalf of one of its players.
void SimMapServer::Broadcast() {
    const uint32_t sessionID = RandomPlayerInWorld();
    if (sessionID == 0) return;
    const Player& p = m_Players[sessionID];
    tagMapServerToBalanceServer broadcast;
    for (const SimMapSpec& m : m_Maps) broadcast.MapIDs.push_back(static_cast<uint16_t>(m.mapID));
    const auto pack = BodyWriter().Byte(client::kWelcomeCmd).Byte(client::kMapBroadcastSub).DWord(++m_BroadcastSeq).DWord(m_Maps.front().mapID).Take();
    broadcast.Pack.assign(pack.begin(), pack.end());
    Send(atInner, sessionID, static_cast<uint16_t>(p.indexInMap), Encode(broadcast));
    ++m_BroadcastsSent;
}

// The route server is to keep broadcasts from the player (sub-type 115), and
// then the client hears of it: whatever reaches it after is a fault.
void SimMapServer::BlockBroadcasts(uint32_t sessionID, const Player& p) {
    tagDServerValueType block;
    block.SubType = mgBroadcastBlockValue;
    block.Value = 1;
    Send(atInner, sessionID, static_cast<uint16_t>(p.indexInMap), Encode(block));
    SendToClient(sessionID, p, {client::kWelcomeCmd, client::kBroadcastsOffSub});
}

// The map server goes down: every player's data first (sub-type 81), then the link.
void SimMapServer::Crash() {
    if (!m_Conn || m_Crashing) return;
    tagMDSaveMapServerCrashData crash;
    crash.Value1 = 1;
    crash.Value3 = static_cast<uint16_t>(m_Players.size());
    for (const auto& [sessionID, p] : m_Players) {
        tagMapServerPlayerSaveStream s;
        s.Data = StreamOf(sessionID, p);
        crash.Streams.push_back(std::move(s));
    }
    crash.CRC = crash.CalcStreamsCRC();
    Send(atInner, 0, 0, Encode(crash));
    ++m_Crashes;
    if (m_CrashWatch) ++m_CrashWatch->crashes;
    m_CrashPlayers += crash.Streams.size();
    m_Crashing = true;
    m_Conn->CloseAfterSend();
}

size_t SimMapServer::PlayersMoving() const {
    return static_cast<size_t>(std::count_if(m_Players.begin(), m_Players.end(), [](const auto& p) { return p.second.moving; }));
}

void SimMapServer::Kill() {
    if (!m_Conn || m_Crashing) return;
    ++m_Crashes;
    if (m_CrashWatch) ++m_CrashWatch->crashes;
    m_Crashing = true;
    m_Conn->Close();
    OnLost();
}

void SimMapServer::Hang(std::chrono::milliseconds span, bool writesToo) {
    if (m_Conn) m_Conn->Hold(span, writesToo);
}

}  // namespace MMORPG::sim
