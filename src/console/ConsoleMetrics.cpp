/*
 * Turns the console's figures into the text a metrics scraper reads. MakeConsoleMetrics flattens
 * the watch figures, the player copy and the log counts into one ConsoleMetrics, and MetricsText
 * passes that to the Add functions, which all append to one MetricsWriter. The writer does nothing
 * but append, so the text comes out in call order and a Family call has to stand right before the
 * samples of its name. Apart from the level names, the formatting works from the struct alone.
 */
#include "console/ConsoleMetrics.h"

#include "runtime/Log.h"

namespace MMORPG {
namespace {

// The level's name without the blank two of them carry for the lights.
std::string LevelLabel(int level) {
    // The loop trims only this view and leaves the log's own name as it is. The empty test has to
    // come first, since front() on an empty view is undefined.
    std::string_view name = LogLevelName(level);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    return std::string(name);
}

// Sample has a signed and an unsigned 64-bit overload, and a plain 32-bit argument would be
// ambiguous between them. The int64_t braces choose the signed one and, unlike a cast, refuse to
// compile if a field ever grows to a type that could lose its value.
void AddListeners(MetricsWriter& w, const ConsoleMetrics& m) {
    w.Family("routeserver_connections", "Connections open on a listener.", "gauge");
    w.Sample("routeserver_connections", {{"listener", "rungate"}}, int64_t{m.runGateConnections});
    w.Sample("routeserver_connections", {{"listener", "mapserver"}}, int64_t{m.mapServerConnections});
    w.Family("routeserver_listener_send_queue_length", "Packets waiting to be written to a listener's connections.",
             "gauge");
    w.Sample("routeserver_listener_send_queue_length", {{"listener", "rungate"}}, int64_t{m.runGateSendQueue});
    w.Sample("routeserver_listener_send_queue_length", {{"listener", "mapserver"}}, int64_t{m.mapServerSendQueue});
    // The listeners count bytes over the last second only; a rate is what they have.
    w.Family("routeserver_listener_bytes_per_second", "Bytes a listener's connections read (recv) or wrote (send) in the last second.",
             "gauge");
    w.Sample("routeserver_listener_bytes_per_second", {{"listener", "rungate"}, {"direction", "recv"}},
             int64_t{m.runGateRecvRate});
    w.Sample("routeserver_listener_bytes_per_second", {{"listener", "rungate"}, {"direction", "send"}},
             int64_t{m.runGateSendRate});
    w.Sample("routeserver_listener_bytes_per_second", {{"listener", "mapserver"}, {"direction", "recv"}},
             int64_t{m.mapServerRecvRate});
    w.Sample("routeserver_listener_bytes_per_second", {{"listener", "mapserver"}, {"direction", "send"}},
             int64_t{m.mapServerSendRate});
}

// These totals are uint64_t already, so they pick the unsigned overload without a conversion.
void AddLink(MetricsWriter& w, const ConsoleMetrics& m) {
    w.Family("routeserver_center_gate_packets_total",
             "Packets the center-gate link received (recv) or sent (send): the data, game and login servers' traffic.",
             "counter");
    w.Sample("routeserver_center_gate_packets_total", {{"direction", "recv"}}, m.linkRecvPackets);
    w.Sample("routeserver_center_gate_packets_total", {{"direction", "send"}}, m.linkSendPackets);
    w.Family("routeserver_center_gate_bytes_total", "Bytes of the packets counted by routeserver_center_gate_packets_total.",
             "counter");
    w.Sample("routeserver_center_gate_bytes_total", {{"direction", "recv"}}, m.linkRecvBytes);
    w.Sample("routeserver_center_gate_bytes_total", {{"direction", "send"}}, m.linkSendBytes);
}

// The four gauges are written even while no player copy exists, so their series are there from the
// first scrape, with the value 0.
void AddPlayers(MetricsWriter& w, const ConsoleMetrics& m) {
    w.Family("routeserver_players_online", "Players the login server has named.", "gauge");
    w.Sample("routeserver_players_online", {}, int64_t{m.playersOnline});
    w.Family("routeserver_player_pool_size", "Player slots in the pool.", "gauge");
    w.Sample("routeserver_player_pool_size", {}, int64_t{m.playerPoolSize});
    w.Family("routeserver_player_pool_free", "Player slots free for a login.", "gauge");
    w.Sample("routeserver_player_pool_free", {}, int64_t{m.playerPoolFree});
    w.Family("routeserver_login_queue_length", "Players waiting in the login queue.", "gauge");
    w.Sample("routeserver_login_queue_length", {}, int64_t{m.loginQueue});
}

void AddTraffic(MetricsWriter& w, const ConsoleMetrics& m) {
    w.Family("routeserver_packets_total", "Packets taken from the receive queue (recv) or routed out (send).",
             "counter");
    w.Sample("routeserver_packets_total", {{"direction", "recv"}}, m.recvPackets);
    w.Sample("routeserver_packets_total", {{"direction", "send"}}, m.sendPackets);
    w.Family("routeserver_bytes_total", "Bytes of the packets counted by routeserver_packets_total.", "counter");
    w.Sample("routeserver_bytes_total", {{"direction", "recv"}}, m.recvBytes);
    w.Sample("routeserver_bytes_total", {{"direction", "send"}}, m.sendBytes);
    w.Family("routeserver_queue_length", "Packets waiting in the core's receive or send queue.", "gauge");
    w.Sample("routeserver_queue_length", {{"queue", "recv"}}, int64_t{m.recvQueue});
    w.Sample("routeserver_queue_length", {{"queue", "send"}}, int64_t{m.sendQueue});
    w.Family("routeserver_packet_pool_in_use", "Packet objects in use.", "gauge");
    w.Sample("routeserver_packet_pool_in_use", {}, int64_t{m.packetPoolInUse});
    w.Family("routeserver_packet_pool_peak", "Most packet objects in use at once.", "gauge");
    w.Sample("routeserver_packet_pool_peak", {}, int64_t{m.packetPoolPeak});
}

// Each log level gets a sample even at a count of 0, while a kick reason appears only if the list
// holds it. With no kicks listed, the family is just its HELP and TYPE lines.
void AddEvents(MetricsWriter& w, const ConsoleMetrics& m) {
    w.Family("routeserver_log_lines_total", "Log lines written, per level.", "counter");
    for (int level = 0; level < kLogLevelCount; ++level)
        w.Sample("routeserver_log_lines_total", {{"level", LevelLabel(level)}}, m.logLines[static_cast<size_t>(level)]);
    w.Family("routeserver_map_changes_total", "Players that arrived on a new map.", "counter");
    w.Sample("routeserver_map_changes_total", {}, m.changeMaps);
    w.Family("routeserver_kicks_total", "Players put out of the line, per kick reason.", "counter");
    // The reason is a uint8_t, which to_string promotes to int, so reason 7 gives the label "7"
    // and not the character with code 7.
    for (const auto& [reason, count] : m.kicks)
        w.Sample("routeserver_kicks_total", {{"reason", std::to_string(reason)}}, count);
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Double quotes stay as they are, unlike in EscapeLabelValue, because a HELP text runs to the end
// of its line and is not quoted. A raw line feed would end it early and leave the rest as a broken
// line.
std::string EscapeHelp(std::string_view help) {
    std::string out;
    out.reserve(help.size());
    for (const char c : help) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

// Only the help text is escaped. Name and type go out unchanged, so callers must pass valid ones.
void MetricsWriter::Family(std::string_view name, std::string_view help, std::string_view type) {
    m_Text.append("# HELP ").append(name).append(" ").append(EscapeHelp(help)).append("\n");
    m_Text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// An empty list writes no braces at all, leaving the bare name before the value. Two labels give
// {listener="rungate",direction="recv"}, with a comma before every label but the first. Label
// names are not escaped, only their values.
void MetricsWriter::Labels(std::initializer_list<MetricLabel> labels) {
    if (labels.size() == 0) return;
    m_Text += '{';
    bool first = true;
    for (const MetricLabel& l : labels) {
        if (!first) m_Text += ',';
        first = false;
        m_Text.append(l.name).append("=\"").append(EscapeLabelValue(l.value)).append("\"");
    }
    m_Text += '}';
}

// Writes one whole line, such as routeserver_connections{listener="rungate"} 3. No timestamp
// follows the value, and the closing line feed is needed to keep the next sample or family on its
// own line.
void MetricsWriter::Sample(std::string_view name, std::initializer_list<MetricLabel> labels, uint64_t value) {
    m_Text.append(name);
    Labels(labels);
    m_Text.append(" ").append(std::to_string(value)).append("\n");
}

// The signed twin keeps a negative figure negative; converted to uint64_t, -1 would print as
// 18446744073709551615.
void MetricsWriter::Sample(std::string_view name, std::initializer_list<MetricLabel> labels, int64_t value) {
    m_Text.append(name);
    Labels(labels);
    m_Text.append(" ").append(std::to_string(value)).append("\n");
}

// Copies values only and keeps no pointer to its arguments, so the result stays valid after the
// figures and the player copy are gone.
ConsoleMetrics MakeConsoleMetrics(const WatchFigures& f, const PlayerWatchCopy* players,
                                  const std::array<uint64_t, kLogLevelCount>& logLines) {
    ConsoleMetrics m;
    m.runGateConnections = f.runGate.connections;
    m.mapServerConnections = f.mapServer.connections;
    if (players) {
        m.playersOnline = players->onlineCount;
        m.playerPoolSize = players->poolSize;
        m.playerPoolFree = players->freeCount;
        m.loginQueue = players->loginQueue;
    }
    m.recvPackets = f.recvPacketTotal;
    m.sendPackets = f.sendPacketTotal;
    m.recvBytes = f.recvByteTotal;
    m.sendBytes = f.sendByteTotal;
    m.recvQueue = f.recvPile;
    m.sendQueue = f.sendPile;
    m.runGateSendQueue = f.runGate.sendQueue;
    m.mapServerSendQueue = f.mapServer.sendQueue;
    m.runGateRecvRate = f.runGate.recvRate;
    m.runGateSendRate = f.runGate.sendRate;
    m.mapServerRecvRate = f.mapServer.recvRate;
    m.mapServerSendRate = f.mapServer.sendRate;
    m.linkRecvPackets = f.linkRecvPacketTotal;
    m.linkSendPackets = f.linkSendPacketTotal;
    m.linkRecvBytes = f.linkRecvByteTotal;
    m.linkSendBytes = f.linkSendByteTotal;
    m.packetPoolInUse = f.packTotal;
    m.packetPoolPeak = f.packMax;
    m.logLines = logLines;
    m.changeMaps = f.changeMapTotal;
    m.kicks = f.kickTotals;
    return m;
}

// The index is the level number, the same one AddEvents uses to look up the count and its label,
// so the two loops must keep the same range and order.
std::array<uint64_t, kLogLevelCount> LogLineCounts() {
    std::array<uint64_t, kLogLevelCount> counts{};
    for (int level = 0; level < kLogLevelCount; ++level)
        counts[static_cast<size_t>(level)] = static_cast<uint64_t>(GetLog()->GetCount(level));
    return counts;
}

// Each call starts with a fresh writer, so nothing carries over from the last scrape. Text()
// returns a reference into that local writer, and returning by value copies it out before the
// writer is destroyed.
std::string MetricsText(const ConsoleMetrics& m) {
    MetricsWriter w;
    AddListeners(w, m);
    AddPlayers(w, m);
    AddTraffic(w, m);
    AddLink(w, m);
    AddEvents(w, m);
    return w.Text();
}

}  // namespace MMORPG
