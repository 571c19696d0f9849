#pragma once
// The stream framing component as other modules see it. A frame is the magic
// FF CC, a length field (32-bit by default, 16-bit on request) counting the
// bytes after the head, the payload, and optionally a CRC32 of everything
// before it. One dispatcher both cuts a received stream into payloads and wraps
// payloads into frames; it belongs to one owner and is not thread-safe.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace MMORPG {

// The callbacks are called on the thread that feeds the dispatcher, and an
// empty one is not called. They are set once per owner, so what they capture
// is best kept to a pointer or two (no allocation, no copy per packet).
//
// Asked with every received chunk before it is parsed; false drops it.
using PackFilterCallback = std::function<bool(const uint8_t* chunk, size_t length)>;
// One complete payload. The bytes are only valid during the call.
using PackDataCallback = std::function<void(const uint8_t* payload, size_t length)>;
// A diagnostic text about the stream.
using PackMessageCallback = std::function<void(const char* text)>;
// The stream is broken: the rest of the current input was dropped.
using PackErrorCallback = std::function<void()>;

constexpr uint16_t kPackMagic = 0xCCFF;
// Largest frame (head, payload and checksum) the receiver accepts.
constexpr uint64_t kMaxPackFrame = 104857600;

class IPackageDispatcher {
public:
    virtual void SetFilterCallback(PackFilterCallback func) = 0;
    virtual void SetPackCallback(PackDataCallback func) = 0;
    virtual void SetMessageCallback(PackMessageCallback func) = 0;
    virtual void SetErrorCallback(PackErrorCallback func) = 0;
    // Feeds received bytes; every complete payload goes to the pack callback.
    // False when a frame failed its checksum ("Pack CRC Error" line): that frame
    // and the rest of the input were dropped, and as the stream can no longer
    // be trusted, its owner closes the connection.
    virtual bool PushData(const void* data, size_t length) = 0;
    // Frames `length` payload bytes into `out`; returns the frame length, 0 when
    // `capacity` is too small or the payload does not fit the length field.
    virtual size_t PackData(const void* payload, size_t length, void* out, size_t capacity) = 0;
    // Forgets a partly received frame.
    virtual void ClearBuffer() = 0;
    virtual int GetHeadLen() const = 0;
    virtual void SetLongLength(bool longLength) = 0;
    virtual int GetCRCLen() const = 0;
    virtual void SetCRC(bool on) = 0;
    virtual bool GetCRC() const = 0;
    virtual ~IPackageDispatcher() = default;
};

extern "C" {
// A new dispatcher: 32-bit length field, no checksum, no callbacks.
IPackageDispatcher* NewPackageDispatcher();
// Destroys a dispatcher made by NewPackageDispatcher; null is ignored.
void FreePackageDispatcher(IPackageDispatcher* dispatcher);
}

struct PackageDispatcherDeleter {
    void operator()(IPackageDispatcher* dispatcher) const { FreePackageDispatcher(dispatcher); }
};
using PackageDispatcherPtr = std::unique_ptr<IPackageDispatcher, PackageDispatcherDeleter>;

}  // namespace MMORPG
