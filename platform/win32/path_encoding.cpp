// File names from a Windows host, in the form FFmpeg opens.
//
// FFmpeg's file protocol on Windows takes UTF-8 (it converts the name to
// UTF-16 and opens it with the wide functions), and fails on bytes that are
// not UTF-8. A Windows host may hand over either UTF-8 or text in its ANSI
// code page, which is what the narrow functions of Windows take. The two
// are told apart by the bytes: a string that is valid UTF-8 is taken as
// UTF-8 (ASCII, and so every URL, is both); anything else is ANSI text and is
// converted from the ANSI code page to UTF-8. An ANSI name that happens to
// be valid UTF-8 as well (such as "Ã©" in code page 1252) is read as UTF-8;
// if no such file exists, FFmpeg tries the name once more with the narrow
// functions, which read it as ANSI.
#include "platform/path_encoding.h"

#include <windows.h>

std::string PathForFfmpeg(const char* path)
{
    if (path == nullptr) {
        return std::string();
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0) > 0) {
        return std::string(path);
    }
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (wideLength <= 0) {
        return std::string(path);
    }
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, &wide[0], wideLength);
    const int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (utf8Length <= 0) {
        return std::string(path);
    }
    std::string utf8(static_cast<size_t>(utf8Length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &utf8[0], utf8Length, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(utf8Length) - 1); // without the terminator the lengths count
    return utf8;
}
