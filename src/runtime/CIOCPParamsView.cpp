/*
 * Formats an engine's statistics as caption rows, where the row number is also the statistic
 * number passed to the source. Refresh samples four running totals, stores their growth since the
 * previous refresh and makes the rows visible through m_RowCount. Row asks the source again for
 * the current value and adds the stored differences where a caption has them. A total can
 * therefore be newer than the difference beside it, and the "last second" figures are per second
 * only if Refresh runs once a second.
 */
#include "runtime/CIOCPParamsView.h"

#include "runtime/Log.h"
#include "runtime/SafeFormat.h"

namespace MMORPG {
namespace {

// Captions of the rows that show the plain value, by row number.
constexpr std::array<const char*, CIOCPParamsView::kRowCount> kPlainCaptions = {
    "+Max Client:%I64u",
    nullptr,
    nullptr,
    "+OPCOUNT:%I64u",
    "+RECV_QUEUE:%I64u",
    "+SEND_QUEUE:%I64u",
    "+SEND_STREAM_SIZE:%I64u",
    "+FREE_CLIENT_POOL:%I64u",
    "+WAIT_PROCESS_SENDCOUNT:%I64u",
    "+ALLOCED_OPCOUNT:%I64u",
    "+PUSH_RECV_MSG_TOTAL:%I64u",
    "+PUSH_SEND_MSG_TOTAL:%I64u",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "+NETMSG_OBJPOOL_FREE_COUNT:%I64u",
    "+NETMSG_IOCP_SEND_RETRY:%I64u",
    "+NETMSG_WSASEND_RETRY:%I64u",
    "+NETMSG_WSASEND_PENDING:%I64u",
    "+NETMSG_WRITECOUNT:%I64u",
    "+NETMSG_WSASEND_RETURN_ZERO:%I64u",
    "+MAXQUEUE_KICKOUT:%I64u",
    "+REFUSE_CONNECTBYSEND_COUNT:%I64u",
    "+REFUSE_CONNECTBYRECV_COUNT:%I64u",
    "+FIND_HACKER_KICK_OUT:%I64u",
    "+DROP_PACK_COUNT:%I64u",
    "+TIME_KICK_OUT_COUNT:%I64u",
    "+COMKEY_NULL_ERROR_COUNT:%I64u",
    "+IOHANDLE_OLP_NULL_ERROR_COUNT:%I64u",
    "+RET_ERROR_COUNT:%I64u",
    "+CLIENTNORMAL_DIS_COUNT:%I64u",
    "+MAX_CONNECT_REFUSE_COUNT:%I64u",
    "+CHECK_HACKREFUSE_COUNT:%I64u",
    "+INITIATIVE_CLOSESOCKET_COUNT:%I64u",
    "+POST_RECV_ERR_COUNT:%I64u",
    "+POST_SEND_ERR_COUNT:%I64u",
    "+POST_ACCEPT_ERR_COUNT:%I64u",
};

// Bytes of one pooled engine message and the pool's accounting unit.
constexpr uint64_t kNetMsgBytes = 4112;
constexpr uint64_t kNetMsgPoolUnit = 2072576;

}  // namespace

CIOCPParamsView::CIOCPParamsView(NetStatisticSource source) : m_Source(std::move(source)) {
    // The empty source is kept, and Refresh and Row both test for it before calling it.
    if (!m_Source) GetLog()->Fatal("CIOCPParamsView::CIOCPParamsView  pNetService == NULL");
}

// Maps a statistic number to its index in m_Previous and m_Difference. The result -1 is no valid
// index; Refresh passes just the four numbers that have a slot, and its list must stay in step
// with these cases.
int CIOCPParamsView::TrackedSlot(int statistic) {
    switch (statistic) {
        case 1: return RecvBytes;
        case 2: return SendBytes;
        case 12: return PopRecv;
        case 13: return PopSend;
        default: return -1;
    }
}

void CIOCPParamsView::Refresh() {
    if (!m_Source) return;
    for (int statistic : {1, 2, 12, 13}) {
        const int slot = TrackedSlot(statistic);
        const uint64_t current = m_Source(statistic);
        // A total below the previous one means the engine started again: count from zero.
        const bool fresh = m_Previous[slot] == 0 || current < m_Previous[slot];
        // From 1000 to 1500 the difference is 500; after a restart that reads 200 it is 200. On
        // the first refresh the previous value is 0, so the whole total counts as the difference.
        m_Difference[slot] = fresh ? current : current - m_Previous[slot];
        m_Previous[slot] = current;
    }
    m_RowCount = kRowCount;
}

std::string CIOCPParamsView::Row(int index) const {
    // The range check comes before the source call and protects the caption lookup at the end.
    if (!m_Source || index < 0 || index >= kRowCount) return {};
    // Read live, while the m_Difference values below date from the last Refresh.
    const uint64_t v = m_Source(index);
    switch (index) {
        // Both figures are cut to whole KB: 1536 bytes show as 1 KB, and a difference under 1024
        // bytes shows as 0.
        case 1:
            return SafeFormat("+Recv Total Byte:%I64u KB,Last Sec Recv Byte:%d KB", v / 1024,
                              m_Difference[RecvBytes] / 1024);
        case 2:
            return SafeFormat("+Send Total Byte:%I64u KB,LastSecSendBYTE:%d KB", v / 1024,
                              m_Difference[SendBytes] / 1024);
        case 12: return SafeFormat("+POP_RECV_MSG_TOTAL:%I64u,LastPopRecvCount:%d", v, m_Difference[PopRecv]);
        case 13: return SafeFormat("+POP_SEND_MSG_TOTAL:%I64u,LastPopSendCount:%d", v, m_Difference[PopSend]);
        case 14: return SafeFormat("+COMMIT_SEND_TOTALBYTE:%I64u KB", v / 1024);
        case 15:
            return SafeFormat("+NETMSG_OBJPOOL_COUNT:%I64u[%5.2f MB]", v,
                              static_cast<double>((v * kNetMsgBytes) / kNetMsgPoolUnit));
        // The rows with a null caption (1, 2 and 12 to 15) have their own cases above; a further
        // null entry in kPlainCaptions would need one too.
        default: return SafeFormat(kPlainCaptions[index], v);
    }
}

}  // namespace MMORPG
