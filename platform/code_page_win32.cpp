// The process's code page and UTF-16, on Windows: the conversions every
// path takes between nelvo's ANSI calls and the system's wide ones. Nothing
// else: the calls that take the paths live in win32_files.cpp.
#include "platform/code_page_win32.h"

#include <string>

#include "platform/win32_types.h"

bool ToWide(const char* text, std::wstring& wide) {
  const int length =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (length <= 0) return false;
  wide.assign(size_t(length), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, &wide[0],
                          length) != length)
    return false;
  wide.resize(size_t(length) - 1);
  return true;
}

int ToCodePage(const wchar_t* wide, int units, char* text, int size,
               bool& held) {
  // UTF-8 takes no best-fit flag and no default character.
  const bool utf8 = GetACP() == CP_UTF8;
  BOOL usedDefault = FALSE;
  int length = WideCharToMultiByte(
      CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS, wide, units,
      text, size, nullptr, utf8 ? nullptr : &usedDefault);
  held = length > 0 && !usedDefault;
  if (length <= 0 && utf8 && GetLastError() == ERROR_NO_UNICODE_TRANSLATION)
    length = WideCharToMultiByte(CP_ACP, 0, wide, units, text, size, nullptr,
                                 nullptr);
  return length;
}

bool ToAnsi(const std::wstring& wide, std::string& text) {
  if (wide.empty()) {
    text.clear();
    return true;
  }
  bool held = false;
  const int length =
      ToCodePage(wide.data(), int(wide.size()), nullptr, 0, held);
  if (length <= 0) return false;
  text.assign(size_t(length), '\0');
  if (ToCodePage(wide.data(), int(wide.size()), &text[0], length, held) !=
      length)
    return false;
  if (held) return true;
  SetLastError(ERROR_NO_UNICODE_TRANSLATION);
  return false;
}
