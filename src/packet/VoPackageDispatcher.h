#pragma once
// The framing component behind IPackageDispatcher. Complete frames are handed
// to the pack callback straight out of the caller's input; only the unfinished
// tail of an input is copied, into `pending`, to be joined with the next one.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "packet/IPackageDispatcher.h"

namespace MMORPG {

class VoPackageDispatcher final : public IPackageDispatcher {
public:
    VoPackageDispatcher() = default;
    VoPackageDispatcher(const VoPackageDispatcher&) = delete;
    VoPackageDispatcher& operator=(const VoPackageDispatcher&) = delete;

    void SetFilterCallback(PackFilterCallback func) override { m_Filter = std::move(func); }
    void SetPackCallback(PackDataCallback func) override { m_Pack = std::move(func); }
    void SetMessageCallback(PackMessageCallback func) override { m_Message = std::move(func); }
    void SetErrorCallback(PackErrorCallback func) override { m_Error = std::move(func); }
    bool PushData(const void* data, size_t length) override;
    size_t PackData(const void* payload, size_t length, void* out, size_t capacity) override;
    // Drops a partial frame; a buffer that grew for a large one is given back.
    void ClearBuffer() override;
    int GetHeadLen() const override { return m_LongLength ? 6 : 4; }
    void SetLongLength(bool longLength) override { m_LongLength = longLength; }
    int GetCRCLen() const override { return m_CRC ? 4 : 0; }
    void SetCRC(bool on) override { m_CRC = on; }
    bool GetCRC() const override { return m_CRC; }

    // The framing itself, for a writer that needs no dispatcher object: what
    // PackData does with these settings.
    struct FrameSettings {
        bool longLength = true;
        bool crc = false;
        constexpr int HeadLen() const { return longLength ? 6 : 4; }
        constexpr int CRCLen() const { return crc ? 4 : 0; }
    };
    static size_t Frame(FrameSettings settings, const void* payload, size_t length, void* out, size_t capacity);
    // Only the head of such a frame, for `length` bytes that follow it in place
    // (settings without a checksum): settings.HeadLen() bytes at `out`, or 0
    // when the length does not fit the field.
    static size_t WriteFrameHead(FrameSettings settings, size_t length, void* out);

    // Bytes of an unfinished frame kept for the next input (for tests and statistics).
    size_t GetPendingLength() const { return m_Pending.size(); }
    // Heap bytes the assembly buffers hold.
    size_t HeldBytes() const { return m_Pending.capacity() + m_Joined.capacity(); }

private:
    enum class HeadState { Short, Broken, Ok };
    struct Head {
        HeadState state;
        uint64_t total = 0;  // frame head + length field value
    };
    // Results of the parsing steps besides a count of consumed bytes: the rest
    // of the input is dropped, because the stream is broken or, for kBadCRC,
    // because a frame failed its checksum.
    static constexpr size_t kStop = SIZE_MAX;
    static constexpr size_t kBadCRC = SIZE_MAX - 1;

    size_t CompletePending(std::span<const uint8_t> chunk);
    size_t TopUpPending(std::span<const uint8_t> chunk, uint64_t target);
    // Consumed bytes, kStop or kBadCRC.
    size_t ParseFrame(const uint8_t* p, size_t available);
    Head CheckHead(const uint8_t* p, size_t available);
    // False when the frame failed its checksum and was not delivered.
    bool Deliver(const uint8_t* frame, size_t total);
    void KeepPending(const uint8_t* p, size_t available);
    void WaitMessage(const uint8_t* p, size_t available);
    void Broken();
    template <class... A> void Message(const char* format, const A&... args);

    // A frame longer than this is assembled in buffers that are given back once
    // it is delivered or dropped: one large frame must not cost a connection
    // its size for the rest of its life.
    static constexpr size_t kKeepBufferBytes = 64 * 1024;

    std::vector<uint8_t> m_Pending;
    std::vector<uint8_t> m_Joined;  // a completed pending frame while it is delivered
    bool m_LongLength = true;
    bool m_CRC = false;
    PackFilterCallback m_Filter;
    PackDataCallback m_Pack;
    PackMessageCallback m_Message;
    PackErrorCallback m_Error;
};

}  // namespace MMORPG
