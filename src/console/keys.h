// keys.h: key texts. A key is one character (its code) or two characters,
// NUL and a scan code, for an extended key; the empty text is no key.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quibex::keys {

using namespace std::string_view_literals;

inline constexpr std::string_view backspace = "\x08"sv;
inline constexpr std::string_view tab = "\x09"sv;
inline constexpr std::string_view enter = "\x0D"sv;
inline constexpr std::string_view escape = "\x1B"sv;
inline constexpr std::string_view space = " "sv;
inline constexpr std::string_view home = "\0G"sv;     // 71
inline constexpr std::string_view up = "\0H"sv;       // 72
inline constexpr std::string_view pageUp = "\0I"sv;   // 73
inline constexpr std::string_view left = "\0K"sv;     // 75
inline constexpr std::string_view right = "\0M"sv;    // 77
inline constexpr std::string_view end = "\0O"sv;      // 79
inline constexpr std::string_view down = "\0P"sv;     // 80
inline constexpr std::string_view pageDown = "\0Q"sv; // 81
inline constexpr std::string_view altH = "\0#"sv;     // 35
inline constexpr std::string_view f1 = "\0;"sv;       // 59
inline constexpr std::string_view f2 = "\0<"sv;
inline constexpr std::string_view f3 = "\0="sv;
inline constexpr std::string_view f4 = "\0>"sv;
inline constexpr std::string_view f5 = "\0?"sv;
inline constexpr std::string_view f6 = "\0@"sv;
inline constexpr std::string_view f7 = "\0A"sv;
inline constexpr std::string_view f8 = "\0B"sv;
inline constexpr std::string_view f9 = "\0C"sv;
inline constexpr std::string_view f10 = "\0D"sv; // 68

inline constexpr std::array<std::string_view, 10> functionKeys = {f1, f2, f3, f4, f5,
                                                                  f6, f7, f8, f9, f10};

// F1-F10 for n = 1-10 (scan codes 59-68); a larger n gives the extended
// key of the scan code after them.
inline std::string functionKey(int n) {
    return std::string{'\0', static_cast<char>(f1[1] - 1 + n)};
}

// 1-10 for F1-F10, 0 for any other key.
inline int functionKeyNumber(std::string_view key) {
    for (std::size_t i = 0; i < functionKeys.size(); ++i)
        if (key == functionKeys[i]) return static_cast<int>(i) + 1;
    return 0;
}

inline std::string extended(int scanCode) {
    return std::string{'\0', static_cast<char>(scanCode)};
}

inline bool isExtended(std::string_view key) {
    return key.size() == 2 && key[0] == '\0';
}

// Scan code of an extended key, -1 for an ordinary key or none.
inline int scanCode(std::string_view key) {
    return isExtended(key) ? static_cast<unsigned char>(key[1]) : -1;
}

} // namespace quibex::keys
