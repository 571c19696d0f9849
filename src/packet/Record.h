#pragma once
// The one way protocol records are declared. A record is a plain struct plus a
// compile-time list of its fields; the walker below derives the encoded size,
// the encoder, the checked decoder and the log dump from that list, so the
// length checks and the record error line live in one place.
//
//   struct tagExample : Record<tagExample> {
//       uint8_t Cmd = 0x01;            // constants are default member initialisers
//       uint8_t SubCmd = 0x02;
//       uint16_t NameLen = 0;
//       std::string Name;
//       static constexpr const char* kName = "tagExample";
//       static constexpr const char* kComment = "what it is for";   // optional
//       static constexpr auto Fields() {
//           return std::tuple{Field("Cmd", &tagExample::Cmd), Field("SubCmd", &tagExample::SubCmd),
//                             String("NameLen", &tagExample::NameLen, "Name", &tagExample::Name)};
//       }
//   };
//
// Fixed-size records that are read by copying their image derive from
// FixedRecord<T> instead, are declared under #pragma pack(1) and name their
// copy rule (CopyRule::Checked or CopyRule::Unchecked) as kCopyRule.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "packet/ByteIO.h"

namespace MMORPG {

// Passed as `available` when the caller vouches for the buffer itself.
inline constexpr size_t kUnbounded = std::numeric_limits<size_t>::max();

enum class CopyRule {
    Fields,     // decoded field by field (the default)
    Checked,    // image copy; a payload of another size leaves the record zero and returns 0
    Unchecked,  // image copy of the first bytes; another size logs the record error line
};

template <class T>
class FixedRecord;

namespace record {

template <class R, class M>
struct ScalarField {
    const char* name;
    M R::*member;
};
template <class R, class L>
struct StringField {
    const char* lengthName;
    const char* name;
    L R::*length;
    std::string R::*text;
};
template <class R, class C, class E>
struct ArrayField {
    const char* countName;
    const char* name;
    C R::*count;
    std::vector<E> R::*items;
};

template <class T>
concept RecordType = requires { T::Fields(); T::kName; };

template <class T>
concept WireScalar = std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, float>;

template <class T>
struct IsByteArray : std::false_type {};
template <size_t N>
struct IsByteArray<uint8_t[N]> : std::true_type {};
template <size_t N>
struct IsByteArray<char[N]> : std::true_type {};

template <class T>
constexpr bool kIsByteArray = IsByteArray<T>::value;

void LogRecordError(const char* recordName, const uint8_t* bytes, size_t length);

// Members of packed records may sit at any address: move them through memcpy
// from their address, never through a typed reference.
template <class M>
M LoadFrom(const M* member) {
    M v;
    std::memcpy(&v, static_cast<const void*>(member), sizeof(M));
    return v;
}
template <class M>
void StoreTo(M* member, const M& v) {
    std::memcpy(static_cast<void*>(member), &v, sizeof(M));
}
void AppendReal(std::string& out, double v);

}  // namespace record

// A fixed-width field: an integer, a double, or a fixed block of bytes.
template <class R, class M>
constexpr record::ScalarField<R, M> Field(const char* name, M R::*member) {
    static_assert(record::WireScalar<M> || record::kIsByteArray<M>, "not a wire scalar");
    return {name, member};
}

// A byte string carried after its own u8, u16 or u32 length field (player
// data blocks carry a 32-bit length).
template <class R, class L>
constexpr record::StringField<R, L> String(const char* lengthName, L R::*length, const char* name, std::string R::*text) {
    static_assert(std::is_same_v<L, uint8_t> || std::is_same_v<L, uint16_t> || std::is_same_v<L, uint32_t>,
                  "string length is u8, u16 or u32");
    return {lengthName, name, length, text};
}

// Elements (integers or nested records) carried after a u8 or u16 count field.
template <class R, class C, class E>
constexpr record::ArrayField<R, C, E> Array(const char* countName, C R::*count, const char* name, std::vector<E> R::*items) {
    static_assert(std::is_same_v<C, uint8_t> || std::is_same_v<C, uint16_t>, "array count is u8 or u16");
    return {countName, name, count, items};
}

namespace record {

// ---- sizes -------------------------------------------------------------

template <class M>
constexpr size_t ScalarWidth() {
    return sizeof(M);
}

template <class E>
size_t ElementLength(const E& e);

template <class T>
size_t EncodedLength(const T& rec);

template <class L>
size_t EffectiveCount(size_t actual) {
    return std::min<size_t>(actual, std::numeric_limits<L>::max());
}

template <class T, class M>
size_t FieldLength(const T&, const ScalarField<T, M>&) {
    return ScalarWidth<M>();
}
template <class T, class L>
size_t FieldLength(const T& rec, const StringField<T, L>& f) {
    return sizeof(L) + EffectiveCount<L>((rec.*f.text).size());
}
template <class T, class C, class E>
size_t FieldLength(const T& rec, const ArrayField<T, C, E>& f) {
    const auto& items = rec.*f.items;
    const size_t n = EffectiveCount<C>(items.size());
    size_t total = sizeof(C);
    for (size_t i = 0; i < n; ++i) total += ElementLength(items[i]);
    return total;
}

template <class E>
size_t ElementLength(const E& e) {
    if constexpr (RecordType<E>) return EncodedLength(e);
    else return sizeof(E);
}

template <class T>
size_t EncodedLength(const T& rec) {
    return std::apply([&](const auto&... f) { return (size_t{0} + ... + FieldLength(rec, f)); }, T::Fields());
}

template <class F>
struct IsScalarField : std::false_type {};
template <class R, class M>
struct IsScalarField<ScalarField<R, M>> : std::true_type {};

template <class T>
constexpr bool kAllFixed = std::apply([](const auto&... f) { return (... && IsScalarField<std::decay_t<decltype(f)>>::value); },
                                      T::Fields());

template <class R, class M>
constexpr size_t WidthOf(const ScalarField<R, M>&) {
    return sizeof(M);
}

// Sum of the field widths of an all-fixed record: its encoded size.
template <class T>
constexpr size_t FixedWidthSum() {
    return std::apply([](const auto&... f) { return (size_t{0} + ... + WidthOf(f)); }, T::Fields());
}

// ---- encoding ----------------------------------------------------------

template <class M>
void WriteScalar(uint8_t* out, size_t& pos, const M& v) {
    if constexpr (kIsByteArray<M>) WriteBytes(out, pos, v, sizeof(M));
    else if constexpr (std::is_floating_point_v<M>) WriteDouble(out, pos, static_cast<double>(v));
    else if constexpr (sizeof(M) == 1) WriteByte(out, pos, static_cast<uint8_t>(v));
    else if constexpr (sizeof(M) == 2) WriteWord(out, pos, static_cast<uint16_t>(v));
    else if constexpr (sizeof(M) == 4) WriteDWord(out, pos, static_cast<uint32_t>(v));
    else WriteQWord(out, pos, static_cast<uint64_t>(v));
}

template <class T>
void EncodeFields(const T& rec, uint8_t* out, size_t& pos);

template <class E>
void WriteElement(uint8_t* out, size_t& pos, const E& e) {
    if constexpr (RecordType<E>) EncodeFields(e, out, pos);
    else WriteScalar(out, pos, e);
}

template <class T, class M>
void EncodeField(const T& rec, const ScalarField<T, M>& f, uint8_t* out, size_t& pos) {
    if constexpr (kIsByteArray<M>) WriteScalar(out, pos, rec.*f.member);
    else WriteScalar(out, pos, LoadFrom(&(rec.*f.member)));
}
// The length written is always the string's own, so a stale length field can
// never produce a frame whose declared size disagrees with its bytes.
template <class T, class L>
void EncodeField(const T& rec, const StringField<T, L>& f, uint8_t* out, size_t& pos) {
    const std::string& s = rec.*f.text;
    const L n = static_cast<L>(EffectiveCount<L>(s.size()));
    WriteScalar(out, pos, n);
    WriteBytes(out, pos, s.data(), n);
}
template <class T, class C, class E>
void EncodeField(const T& rec, const ArrayField<T, C, E>& f, uint8_t* out, size_t& pos) {
    const auto& items = rec.*f.items;
    const C n = static_cast<C>(EffectiveCount<C>(items.size()));
    WriteScalar(out, pos, n);
    for (size_t i = 0; i < n; ++i) WriteElement(out, pos, items[i]);
}

template <class T>
void EncodeFields(const T& rec, uint8_t* out, size_t& pos) {
    std::apply([&](const auto&... f) { (EncodeField(rec, f, out, pos), ...); }, T::Fields());
}

// ---- decoding ----------------------------------------------------------
// `limit` is the number of readable bytes; every field is checked against it
// before it is read. Returns false on short input.

struct Cursor {
    const uint8_t* bytes;
    size_t limit;
    size_t consumed = 0;
    bool Has(size_t n) const { return limit - consumed >= n; }
};

template <class M>
bool ReadScalar(Cursor& c, M& v) {
    if (!c.Has(sizeof(M))) return false;
    if constexpr (kIsByteArray<M>) ReadBytes(c.bytes, c.consumed, v, sizeof(M));
    else if constexpr (std::is_floating_point_v<M>) v = static_cast<M>(ReadDouble(c.bytes, c.consumed));
    else if constexpr (sizeof(M) == 1) v = static_cast<M>(ReadByte(c.bytes, c.consumed));
    else if constexpr (sizeof(M) == 2) v = static_cast<M>(ReadWord(c.bytes, c.consumed));
    else if constexpr (sizeof(M) == 4) v = static_cast<M>(ReadDWord(c.bytes, c.consumed));
    else {
        const uint64_t lo = ReadDWord(c.bytes, c.consumed);
        const uint64_t hi = ReadDWord(c.bytes, c.consumed);
        v = static_cast<M>(lo | (hi << 32));
    }
    return true;
}

template <class T>
bool DecodeFields(T& rec, Cursor& c);

template <class E>
bool ReadElement(Cursor& c, E& e) {
    if constexpr (RecordType<E>) return DecodeFields(e, c);
    else return ReadScalar(c, e);
}

template <class T, class M>
bool DecodeField(T& rec, const ScalarField<T, M>& f, Cursor& c) {
    if constexpr (kIsByteArray<M>) {
        return ReadScalar(c, rec.*f.member);
    } else {
        M v{};
        if (!ReadScalar(c, v)) return false;
        StoreTo(&(rec.*f.member), v);
        return true;
    }
}
template <class T, class L>
bool DecodeField(T& rec, const StringField<T, L>& f, Cursor& c) {
    L n{};
    if (!ReadScalar(c, n)) return false;
    StoreTo(&(rec.*f.length), n);
    if (!c.Has(n)) return false;
    (rec.*f.text).assign(reinterpret_cast<const char*>(c.bytes + c.consumed), n);
    c.consumed += n;
    return true;
}
template <class T, class C, class E>
bool DecodeField(T& rec, const ArrayField<T, C, E>& f, Cursor& c) {
    C n{};
    if (!ReadScalar(c, n)) return false;
    StoreTo(&(rec.*f.count), n);
    auto& items = rec.*f.items;
    items.resize(n);
    for (auto& e : items)
        if (!ReadElement(c, e)) return false;
    return true;
}

template <class T>
bool DecodeFields(T& rec, Cursor& c) {
    return std::apply([&](const auto&... f) { return (... && DecodeField(rec, f, c)); }, T::Fields());
}

// ---- text dump ---------------------------------------------------------

template <class M>
void AppendValue(std::string& out, const M& v) {
    if constexpr (std::is_same_v<M, char[sizeof(M)]>) out.append(v, strnlen(v, sizeof(M)));
    else if constexpr (kIsByteArray<M>) out += HexDump(v, sizeof(M));
    else if constexpr (std::is_floating_point_v<M>) AppendReal(out, v);
    else out += std::to_string(+v);
}

template <class T>
void AppendFields(std::string& out, const T& rec);

template <class E>
void AppendElement(std::string& out, const E& e) {
    if constexpr (RecordType<E>) {
        out += '{';
        AppendFields(out, e);
        out += '}';
    } else {
        AppendValue(out, e);
    }
}

template <class T, class M>
void AppendField(std::string& out, const T& rec, const ScalarField<T, M>& f) {
    out.append(f.name).append(": ");
    if constexpr (kIsByteArray<M>) AppendValue(out, rec.*f.member);
    else AppendValue(out, LoadFrom(&(rec.*f.member)));
    out += ',';
}
template <class T, class L>
void AppendField(std::string& out, const T& rec, const StringField<T, L>& f) {
    const std::string& text = rec.*f.text;
    out.append(f.lengthName).append(": ").append(std::to_string(EffectiveCount<L>(text.size()))).append(",");
    out.append(f.name).append(": ").append(text, 0, EffectiveCount<L>(text.size())).append(",");
}
template <class T, class C, class E>
void AppendField(std::string& out, const T& rec, const ArrayField<T, C, E>& f) {
    const auto& items = rec.*f.items;
    out.append(f.countName).append(": ").append(std::to_string(EffectiveCount<C>(items.size()))).append(",");
    out.append(f.name).append(": [");
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ' ';
        AppendElement(out, items[i]);
    }
    out += "],";
}

template <class T>
void AppendFields(std::string& out, const T& rec) {
    std::apply([&](const auto&... f) { (AppendField(out, rec, f), ...); }, T::Fields());
}

template <class T>
constexpr const char* CommentOf() {
    if constexpr (requires { T::kComment; }) return T::kComment;
    else return "";
}

template <class T, class F>
void ResetField(T& rec, const T& defaults, const F& f) {
    if constexpr (requires { f.member; }) {
        if constexpr (kIsByteArray<std::remove_cvref_t<decltype(rec.*f.member)>>)
            std::memcpy(rec.*f.member, defaults.*f.member, sizeof(rec.*f.member));
        else StoreTo(&(rec.*f.member), LoadFrom(&(defaults.*f.member)));
    } else if constexpr (requires { f.text; }) {
        StoreTo(&(rec.*f.length), LoadFrom(&(defaults.*f.length)));
        (rec.*f.text).clear();  // keeps the capacity for the next decode
    } else {
        StoreTo(&(rec.*f.count), LoadFrom(&(defaults.*f.count)));
        (rec.*f.items).clear();
    }
}

template <class T>
void ResetRecord(T& rec) {
    static const T defaults{};
    std::apply([&](const auto&... f) { (ResetField(rec, defaults, f), ...); }, T::Fields());
}

template <class T>
constexpr CopyRule CopyRuleOf() {
    if constexpr (requires { T::kCopyRule; }) return T::kCopyRule;
    else return CopyRule::Fields;
}

// Image copy of a fixed record by its declared rule.
template <class T>
size_t CopyRecord(T& rec, const uint8_t* p, size_t length, size_t available) {
    constexpr size_t size = sizeof(T);
    if constexpr (CopyRuleOf<T>() == CopyRule::Checked) {
        ResetRecord(rec);
        if (length != size || available < size || !p) return 0;
        std::memcpy(static_cast<void*>(&rec), p, size);
        return size;
    } else {
        const size_t n = std::min({length != 0 ? length : size, size, available});
        if (p && n) std::memcpy(static_cast<void*>(&rec), p, n);
        if (length != 0 && length != size) LogRecordError(T::kName, p, p ? std::min(length, available) : 0);
        return size;
    }
}

// Decodes `length` bytes (0: as many as the record needs, bounded by
// `available`). Returns the bytes consumed, or 0 on short or long input.
template <class T>
size_t DecodeRecord(T& rec, const void* bytes, size_t length, size_t available) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    if (!p) available = 0;
    if constexpr (CopyRuleOf<T>() != CopyRule::Fields) {
        return CopyRecord(rec, p, length, available);
    } else {
        if constexpr (std::is_base_of_v<FixedRecord<T>, T>) {
            // The image is the encoding: an input of exactly its size is one copy.
            const size_t want = length != 0 ? length : sizeof(T);
            if (want == sizeof(T) && available >= sizeof(T)) {
                std::memcpy(static_cast<void*>(&rec), p, sizeof(T));
                return sizeof(T);
            }
        }
        ResetRecord(rec);
        Cursor c{p, length != 0 ? std::min(length, available) : available};
        if (!DecodeFields(rec, c)) return 0;
        if (length == 0 || length == c.consumed) return c.consumed;
        LogRecordError(T::kName, p, c.limit);
        return 0;
    }
}

template <class T>
std::string RecordText(const T& rec) {
    std::string out = "//";
    out.append(CommentOf<T>()).append("#").append(T::kName).append(":");
    AppendFields(out, rec);
    return out;
}

}  // namespace record

// Operations every variable-size record has; T lists its fields with Fields().
template <class T>
class Record {
public:
    // Every field back to its declared default (zero, or the record's constants).
    void Reset() { record::ResetRecord(Self()); }
    size_t GetRecordLength() const { return record::EncodedLength(Self()); }
    // Writes the encoding to `out`, which must hold GetRecordLength() bytes.
    size_t EncodeTo(uint8_t* out) const {
        size_t pos = 0;
        record::EncodeFields(Self(), out, pos);
        return pos;
    }
    // Encodes into storage the record owns; valid until the next call or its end.
    std::span<const uint8_t> GetBuffer() const {
        m_Buffer.assign(GetRecordLength(), 0);
        return {m_Buffer.data(), EncodeTo(m_Buffer.data())};
    }
    size_t ReadFromBuffer(const void* bytes, size_t length, size_t available = kUnbounded) {
        return record::DecodeRecord(Self(), bytes, length, available);
    }
    std::string ToText() const { return record::RecordText(Self()); }

private:
    T& Self() { return static_cast<T&>(*this); }
    const T& Self() const { return static_cast<const T&>(*this); }
    mutable std::vector<uint8_t> m_Buffer;
};

// A fixed-size record whose packed in-memory image is byte for byte its
// encoding (the wire is little-endian, and so is every host we build for).
// Declare it under #pragma pack(push, 1); it may name a kCopyRule.
template <class T>
class FixedRecord {
public:
    void Reset() { record::ResetRecord(Self()); }
    static constexpr size_t GetRecordLength() { return sizeof(T); }
    size_t EncodeTo(uint8_t* out) const {
        std::memcpy(out, Image(), sizeof(T));
        return sizeof(T);
    }
    std::span<const uint8_t> GetBuffer() const { return {Image(), sizeof(T)}; }
    size_t ReadFromBuffer(const void* bytes, size_t length, size_t available = kUnbounded) {
        return record::DecodeRecord(Self(), bytes, length, available);
    }
    std::string ToText() const { return record::RecordText(Self()); }

private:
    const uint8_t* Image() const {
        static_assert(std::endian::native == std::endian::little, "wire images assume a little-endian host");
        static_assert(record::kAllFixed<T>, "a fixed record has only fixed-width fields");
        static_assert(std::is_trivially_copyable_v<T>, "a fixed record is a plain image");
        static_assert(sizeof(T) == record::FixedWidthSum<T>(), "a fixed record is packed: declare it under #pragma pack(push, 1)");
        return reinterpret_cast<const uint8_t*>(&Self());
    }
    T& Self() { return static_cast<T&>(*this); }
    const T& Self() const { return static_cast<const T&>(*this); }
};

}  // namespace MMORPG
