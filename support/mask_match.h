// Whether a name matches a mask, as a folder listing reads masks. Plain
// logic with no system call: the POSIX file services list by it, where
// Windows matches the same masks itself.
#ifndef NELVO_SUPPORT_MASK_MATCH_H_
#define NELVO_SUPPORT_MASK_MATCH_H_

#include <cstddef>
#include <string>

// "*" takes any run, "?" one character, letters match either case, and
// "*.*" takes every name, a dotless one too.
bool MatchesMask(const char* mask, const char* name);

// How a listing's mask is matched. Every listing of a folder matches each of
// its names, so the common masks get a shorter road than MatchesMask's: "*.*"
// takes every name, and "*" followed by plain characters (the "*.txt" kind)
// is a comparison of the name's tail.
enum class MaskKind { EveryName, Tail, Pattern };

MaskKind KindOf(const std::string& mask);

// The same answer as MatchesMask gives, by the shorter road where there is
// one: `kind` is KindOf(mask), `length` the name's.
bool MatchesMaskOfKind(const std::string& mask, MaskKind kind, const char* name,
                       size_t length);

#endif  // NELVO_SUPPORT_MASK_MATCH_H_
