/*
 * Renders a printf-style format from a list of typed arguments instead of C varargs. Formatter
 * copies plain text, parses each conversion into a Spec, takes the next argument and renders it by
 * its recorded kind, so a wrong conversion shows the value instead of misreading it. Numbers go
 * through snprintf with a rebuilt format, while text is copied by length. The argument cursor and
 * the output are used up by a run, so a Formatter serves one Run.
 */
#include "runtime/SafeFormat.h"

#include <cstdio>
#include <cstring>

namespace MMORPG {
namespace {

constexpr std::string_view kMissing = "<missing>";

// A width or precision of -1 means not given, which differs from 0: "%f" prints six decimals,
// "%.0f" none.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    std::string length;  // "", "hh", "h", "l", "ll", "j", "z", "t", "L", "I64"
    char conv = 0;
};

class Formatter {
public:
    Formatter(const char* format, std::span<const FormatArg> args) : m_Fmt(format), m_Args(args) {}

    std::string Run() {
        if (!m_Fmt) return {};
        const char* p = m_Fmt;
        while (*p) {
            const char* pct = std::strchr(p, '%');
            if (!pct) {
                m_Out.append(p);
                break;
            }
            m_Out.append(p, pct);
            p = Convert(pct);
        }
        return std::move(m_Out);
    }

private:
    // Returns null once the arguments run out, and the cursor then stays put.
    const FormatArg* Next() { return m_Next < m_Args.size() ? &m_Args[m_Next++] : nullptr; }

    // Parses one conversion at `pct` and renders it; returns the position after it.
    const char* Convert(const char* pct) {
        const char* p = pct + 1;
        Spec s;
        while (*p && std::strchr("-+ #0'", *p)) s.flags += *p++;
        // Arguments are taken in reading order: "%*.*f" uses one for the width, one for the
        // precision, then the value.
        p = ParseNumber(p, s.width, true);
        if (*p == '.') {
            ++p;
            // A dot without digits means precision 0, as in C.
            s.precision = 0;
            p = ParseNumber(p, s.precision, false);
        }
        p = ParseLength(p, s.length);
        if (!*p) {  // a lone '%' at the end: print it as text
            m_Out.append(pct, p);
            return p;
        }
        s.conv = *p++;
        Render(s, pct, p);
        return p;
    }

    const char* ParseNumber(const char* p, int& out, bool isWidth) {
        if (*p == '*') {
            const FormatArg* a = Next();
            long long v = 0;
            // A '*' whose argument is missing or not an integer counts as 0; an argument that is
            // present is used up all the same.
            if (a && (a->kind == FormatArg::Kind::Signed || a->kind == FormatArg::Kind::Unsigned)) v = a->i;
            // As in C, a width of -5 means left-aligned in 5 columns, while a negative precision
            // counts as not given.
            if (isWidth && v < 0) {
                m_PendingLeft = true;
                v = -v;
            }
            out = v < 0 ? -1 : static_cast<int>(std::min<long long>(v, 4096));
            return p + 1;
        }
        if (*p >= '0' && *p <= '9') {
            // Clamping at each digit keeps v at 40969 or less before the cut, so a long run of
            // digits cannot overflow. The 4096 limit also bounds the padding a format can ask for.
            long long v = 0;
            while (*p >= '0' && *p <= '9') v = std::min<long long>(v * 10 + (*p++ - '0'), 4096);
            out = static_cast<int>(v);
        }
        return p;
    }

    static const char* ParseLength(const char* p, std::string& len) {
        if (std::strncmp(p, "I64", 3) == 0) {
            len = "I64";
            return p + 3;
        }
        // Pairs are tested before single letters; otherwise "hhd" would be read as length "h" with
        // conversion 'h'.
        if ((p[0] == 'h' && p[1] == 'h') || (p[0] == 'l' && p[1] == 'l')) {
            len.assign(p, 2);
            return p + 2;
        }
        if (*p && std::strchr("hljztLq", *p)) {
            len.assign(p, 1);
            return p + 1;
        }
        return p;
    }

    // Rebuilds one conversion for snprintf. The length must match the C++ type handed to Emit, not
    // the one written in the format: "%5hd" becomes "%5lld" because RenderInteger passes a long
    // long.
    std::string CFormat(const Spec& s, const char* lengthInC) const {
        std::string f = "%" + s.flags;
        if (m_PendingLeft && f.find('-') == std::string::npos) f += '-';
        if (s.width >= 0) f += std::to_string(s.width);
        if (s.precision >= 0) f += "." + std::to_string(s.precision);
        f += lengthInC;
        f += s.conv;
        return f;
    }

    template <class T>
    void Emit(const std::string& cfmt, T value) {
        char buf[512];
        int n = std::snprintf(buf, sizeof buf, cfmt.c_str(), value);
        if (n < 0) return;
        if (static_cast<size_t>(n) < sizeof buf) {
            m_Out.append(buf, static_cast<size_t>(n));
            return;
        }
        // snprintf returned the full length needed, so "%600d" gives n = 600 and a second pass
        // into 601 bytes, the last for the terminator.
        std::string big(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), cfmt.c_str(), value);
        m_Out.append(big.data(), static_cast<size_t>(n));
    }

    // Bits of an integer argument as the C promotion would pass them.
    static uint64_t Bits(const FormatArg& a) { return a.kind == FormatArg::Kind::Signed ? static_cast<uint64_t>(a.i) : a.u; }

    static bool Is64(const std::string& len) { return len == "l" || len == "ll" || len == "j" || len == "z" || len == "t" || len == "q" || len == "I64"; }

    void RenderInteger(const Spec& s, const FormatArg& a, bool isSigned) {
        const uint64_t bits = Bits(a);
        if (isSigned) {
            // Narrowing to the stated length before widening gives the result C would print: 70000
            // under "%hd" becomes 4464.
            long long v;
            if (Is64(s.length)) v = static_cast<int64_t>(bits);
            else if (s.length == "h") v = static_cast<int16_t>(bits);
            else if (s.length == "hh") v = static_cast<int8_t>(bits);
            else v = static_cast<int32_t>(bits);
            Emit(CFormat(s, "ll"), v);
        } else {
            // Narrowing matters for negative values too: an int of -1 under "%x" prints ffffffff,
            // not sixteen digits.
            unsigned long long v;
            if (Is64(s.length)) v = bits;
            else if (s.length == "h") v = static_cast<uint16_t>(bits);
            else if (s.length == "hh") v = static_cast<uint8_t>(bits);
            else v = static_cast<uint32_t>(bits);
            Emit(CFormat(s, "ll"), v);
        }
    }

    void RenderText(const Spec& s, const FormatArg& a) {
        if (!a.text) {
            Emit(CFormat(s, ""), "(null)");
            return;
        }
        // Works from the stored length, so the text needs no terminator. "%-6.3s" with "abcdef"
        // gives "abc" and three blanks. Lengths are bytes, so multi-byte characters get less
        // padding than their visible width suggests.
        size_t n = a.textLen;
        if (s.precision >= 0 && static_cast<size_t>(s.precision) < n) n = static_cast<size_t>(s.precision);
        std::string_view text(a.text, n);
        const size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
        const bool left = m_PendingLeft || s.flags.find('-') != std::string::npos;
        if (!left && width > n) m_Out.append(width - n, ' ');
        m_Out.append(text);
        if (left && width > n) m_Out.append(width - n, ' ');
    }

    // An argument whose type does not fit the conversion: show it as itself.
    void RenderMismatch(const FormatArg& a) {
        // Flags, width and precision are dropped here: "%5d" with 2.5 prints "2.5".
        switch (a.kind) {
            case FormatArg::Kind::Signed: m_Out += std::to_string(a.i); break;
            case FormatArg::Kind::Unsigned: m_Out += std::to_string(a.u); break;
            case FormatArg::Kind::Real: Emit(std::string("%g"), a.d); break;
            case FormatArg::Kind::Text: m_Out.append(a.text ? std::string_view(a.text, a.textLen) : "(null)"); break;
            case FormatArg::Kind::Pointer: Emit(std::string("%p"), a.p); break;
        }
    }

    // Every path clears m_PendingLeft, or a negative '*' width would left-align the next
    // conversion as well.
    void Render(const Spec& s, const char* begin, const char* end) {
        if (s.conv == '%') {
            m_Out += '%';
            m_PendingLeft = false;
            return;
        }
        // conv is not 0 here because Convert returns at the end of the string; strchr would
        // otherwise match its own terminator. No value argument is consumed, so later conversions
        // still line up.
        if (!std::strchr("diouxXcfFeEgGaAspn", s.conv)) {  // unknown conversion: keep the text
            m_Out.append(begin, end);
            m_PendingLeft = false;
            return;
        }
        // The argument is skipped but still counted, so the following conversions get their own.
        if (s.conv == 'n') {  // never write through an argument
            (void)Next();
            m_PendingLeft = false;
            return;
        }
        const FormatArg* a = Next();
        if (!a) {
            m_Out += kMissing;
        } else {
            RenderArg(s, *a);
        }
        m_PendingLeft = false;
    }

    void RenderArg(const Spec& s, const FormatArg& a) {
        const bool integer = a.kind == FormatArg::Kind::Signed || a.kind == FormatArg::Kind::Unsigned;
        switch (s.conv) {
            case 'd': case 'i':
                return integer ? RenderInteger(s, a, true) : RenderMismatch(a);
            case 'o': case 'u': case 'x': case 'X':
                return integer ? RenderInteger(s, a, false) : RenderMismatch(a);
            case 'c':
                // Reduced to one byte, as C does for "%c". A zero byte survives because Emit
                // appends by length.
                return integer ? Emit(CFormat(s, ""), static_cast<int>(static_cast<unsigned char>(Bits(a)))) : RenderMismatch(a);
            case 's':
                return a.kind == FormatArg::Kind::Text ? RenderText(s, a) : RenderMismatch(a);
            case 'p':
                return (a.kind == FormatArg::Kind::Pointer || a.kind == FormatArg::Kind::Text) ? Emit(CFormat(s, ""), a.p) : RenderMismatch(a);
            default:  // floating conversions
                // An integer is not converted: "%.2f" with 3 prints "3".
                return a.kind == FormatArg::Kind::Real ? Emit(CFormat(s, ""), a.d) : RenderMismatch(a);
        }
    }

    const char* m_Fmt;
    // A view of the caller's arguments, which must stay alive until Run returns.
    std::span<const FormatArg> m_Args;
    size_t m_Next = 0;
    // Set by a negative '*' width, and read by CFormat and RenderText as if the '-' flag had been
    // written.
    bool m_PendingLeft = false;
    std::string m_Out;
};

}  // namespace

std::string FormatPrintf(const char* format, std::span<const FormatArg> args) { return Formatter(format, args).Run(); }

}  // namespace MMORPG
