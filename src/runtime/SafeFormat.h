#pragma once
// printf-style formatting that cannot be crashed by a format that does not fit
// its arguments: every argument carries its real type, each conversion is
// checked against it, and a missing or mismatched argument is rendered as a
// marker instead of reading the wrong thing off the stack.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace MMORPG {

struct FormatArg {
    enum class Kind : uint8_t { Signed, Unsigned, Real, Text, Pointer };
    Kind kind;
    uint8_t width = 0;  // bytes of an integer argument, as passed
    union {
        int64_t i;
        uint64_t u;
        double d;
        const void* p;
    };
    const char* text = nullptr;
    size_t textLen = 0;
};

template <class T>
FormatArg MakeFormatArg(const T& v) {
    using U = std::decay_t<T>;
    FormatArg a{};
    if constexpr (std::is_same_v<U, bool>) {
        a.kind = FormatArg::Kind::Signed;
        a.width = 4;
        a.i = v ? 1 : 0;
    } else if constexpr (std::is_enum_v<U>) {
        return MakeFormatArg(static_cast<std::underlying_type_t<U>>(v));
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        a.kind = FormatArg::Kind::Signed;
        a.width = sizeof(U);
        a.i = v;
    } else if constexpr (std::is_integral_v<U>) {
        a.kind = FormatArg::Kind::Unsigned;
        a.width = sizeof(U);
        a.u = v;
    } else if constexpr (std::is_floating_point_v<U>) {
        a.kind = FormatArg::Kind::Real;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_array_v<T>) {  // a string literal or char buffer
        const char* s = v;
        a.kind = FormatArg::Kind::Text;
        a.p = s;
        a.text = s;
        a.textLen = std::char_traits<char>::length(s);
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        a.kind = FormatArg::Kind::Text;
        a.p = v;
        a.text = v;
        a.textLen = v ? std::char_traits<char>::length(v) : 0;
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        a.kind = FormatArg::Kind::Text;
        a.p = v.data();
        a.text = v.data();
        a.textLen = v.size();
    } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
        a.kind = FormatArg::Kind::Pointer;
        a.p = static_cast<const void*>(v);
    } else {
        static_assert(sizeof(U) == 0, "type cannot be formatted");
    }
    return a;
}

// Formats `format` with `args` by printf rules. Length modifiers select the C
// type the value is converted to (%d takes 32 bits, %lld 64), as printf would.
std::string FormatPrintf(const char* format, std::span<const FormatArg> args);

template <class... Args>
std::string SafeFormat(const char* format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatPrintf(format, {});
    } else {
        const FormatArg packed[] = {MakeFormatArg(args)...};
        return FormatPrintf(format, packed);
    }
}

}  // namespace MMORPG
