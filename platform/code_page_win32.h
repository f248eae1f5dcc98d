// Text between the process's code page, in which nelvo's ANSI calls take and
// give paths, and the UTF-16 of the wide calls, on Windows. Included by
// platform/ files only; nothing here opens or lists anything.
#ifndef NELVO_PLATFORM_CODE_PAGE_WIN32_H_
#define NELVO_PLATFORM_CODE_PAGE_WIN32_H_

#include <string>

#include "platform/win32_types.h"

// False, with the system's error, where `text` is no text in the code page.
bool ToWide(const char* text, std::wstring& wide);

// Converts `units` UTF-16 units (-1: up to and with the terminator) to the
// code page, into `size` bytes at text (none: the length is measured).
// `held` is false when the code page cannot hold the name: a character it
// lacks, or UTF-16 that is no text (a lone surrogate). Best fit is never
// taken, as it names another file: "\u0101.txt" would become "a.txt", and
// a fullwidth reverse solidus a separator. Such a name comes back in a
// form for the report alone, its lost characters as the default character.
int ToCodePage(const wchar_t* wide, int units, char* text, int size,
               bool& held);

// Fails with ERROR_NO_UNICODE_TRANSLATION where the code page cannot hold
// the text.
bool ToAnsi(const std::wstring& wide, std::string& text);

#endif  // NELVO_PLATFORM_CODE_PAGE_WIN32_H_
