/*
 * Moves framed packets both ways over one TCP socket. Bytes read go into the dispatcher, which
 * calls OnPayload for a payload it has cut out, and from there the packet reaches the log and the
 * owner's handler; frames to send gather in m_Queued while m_Writing is on its way out. Completion
 * handlers hold a shared_ptr to the connection, so it must be owned by one before Start, and they
 * look at m_Open before going on because Fail or Close may have run meanwhile.
 */
#include "sim/SimConnection.h"

#include <utility>

namespace MMORPG::sim {

SimConnection::SimConnection(asio::ip::tcp::socket socket, SimCounters& counters, SimPacketLog* log)
    : m_Socket(std::move(socket)), m_Counters(counters), m_Log(log), m_HoldTimer(m_Socket.get_executor()) {
    asio::error_code ignored;
    m_Socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    m_Reader.SetPackCallback([this](const uint8_t* payload, size_t length) { OnPayload(payload, length); });
    m_Reader.SetErrorCallback([this] { m_Counters.Failed("broken frame"); });
}

void SimConnection::Start(PacketHandler onPacket, CloseHandler onClosed) {
    m_OnPacket = std::move(onPacket);
    m_OnClosed = std::move(onClosed);
    Read();
}

void SimConnection::OnPayload(const uint8_t* payload, size_t length) {
    const std::optional<PayloadView> view = SplitPayload(payload, length);
    if (!view) {
        m_Counters.Failed("frame too short for a header");  // a protocol fault of the sender
        return;
    }
    const SimPacket packet{view->head, {view->body.begin(), view->body.end()}};
    m_Counters.Received(length + static_cast<size_t>(m_Reader.GetHeadLen()));
    if (m_Log) m_Log->Add(packet);
    // One chunk read can hold several frames, and the handler may close the connection on the
    // first; the rest are then still counted and logged but no longer handed on.
    if (m_OnPacket && m_Open) m_OnPacket(packet);
}

void SimConnection::Read() {
    if (m_ReadHeld) {
        m_ReadParked = true;
        return;
    }
    m_Socket.async_read_some(asio::buffer(m_ReadBuffer), [self = shared_from_this()](asio::error_code ec, size_t n) {
        if (!self->m_Open) return;
        if (ec) {
            self->Fail();
            return;
        }
        self->m_Reader.PushData(self->m_ReadBuffer.data(), n);
        if (self->m_Open) self->Read();
    });
}

void SimConnection::Send(const tagPackHead& head, std::span<const uint8_t> body) {
    if (!m_Open) return;
    const size_t before = m_Queued.size();
    AppendFrame(m_Queued, head, body);
    m_Counters.Sent(m_Queued.size() - before);
    if (!m_WriteActive) Write();
}

void SimConnection::Write() {
    if (m_WriteHeld) return;
    if (m_Queued.empty() && m_CloseWhenSent) Fail();
    if (m_Queued.empty() || !m_Open) return;
    m_WriteActive = true;
    // The buffer given to async_write must stay unchanged until its handler runs, so Send appends
    // only to the other one; whatever gathers meanwhile goes out as one write.
    m_Writing.swap(m_Queued);
    m_Queued.clear();
    asio::async_write(m_Socket, asio::buffer(m_Writing), [self = shared_from_this()](asio::error_code ec, size_t) {
        self->m_WriteActive = false;
        self->m_Writing.clear();
        if (!self->m_Open) return;
        if (ec) {
            self->Fail();
            return;
        }
        self->Write();
    });
}

// Takes effect at the next Read or Write: a read already waiting still delivers its bytes. A
// second call cancels the wait under way, so its span replaces the first.
void SimConnection::Hold(std::chrono::milliseconds span, bool writesToo) {
    m_ReadHeld = true;
    m_WriteHeld = writesToo;
    m_HoldTimer.expires_after(span);
    m_HoldTimer.async_wait([self = shared_from_this()](asio::error_code ec) {
        if (ec || !self->m_Open) return;
        self->m_ReadHeld = self->m_WriteHeld = false;
        if (std::exchange(self->m_ReadParked, false)) self->Read();
        if (!self->m_WriteActive) self->Write();
    });
}

void SimConnection::SendRaw(std::span<const uint8_t> bytes) {
    if (!m_Open) return;
    m_Queued.insert(m_Queued.end(), bytes.begin(), bytes.end());
    if (!m_WriteActive) Write();
}

void SimConnection::Fail() {
    if (!m_Open) return;
    m_Open = false;
    m_HoldTimer.cancel();
    asio::error_code ignored;
    m_Socket.close(ignored);
    if (m_OnClosed) m_OnClosed();
}

// With nothing queued and writes not held, Write calls Fail at once, so onClosed can run inside
// this call.
void SimConnection::CloseAfterSend() {
    m_CloseWhenSent = true;
    if (!m_WriteActive) Write();
}

void SimConnection::Close() {
    if (!m_Open) return;
    m_Open = false;
    m_HoldTimer.cancel();
    asio::error_code ignored;
    m_Socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_Socket.close(ignored);
}

}  // namespace MMORPG::sim
