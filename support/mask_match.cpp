#include "support/mask_match.h"

#include <cstring>

namespace {

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

}  // namespace

// The backtracking keeps to the last "*", which is enough for these patterns.
bool MatchesMask(const char* mask, const char* name) {
  if (std::strcmp(mask, "*.*") == 0) return true;  // every name, dotless too
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*mask == '*') {
      star = ++mask;
      resume = name;
    } else if (*mask == '?' || (*mask && Lower(*mask) == Lower(*name))) {
      ++mask;
      ++name;
    } else if (star) {
      mask = star;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*mask == '*') ++mask;
  return *mask == '\0';
}

MaskKind KindOf(const std::string& mask) {
  if (mask == "*.*") return MaskKind::EveryName;
  if (!mask.empty() && mask[0] == '*' &&
      mask.find_first_of("*?", 1) == std::string::npos)
    return MaskKind::Tail;
  return MaskKind::Pattern;
}

bool MatchesMaskOfKind(const std::string& mask, MaskKind kind, const char* name,
                       size_t length) {
  switch (kind) {
    case MaskKind::EveryName:
      return true;
    case MaskKind::Tail: {
      const size_t tail = mask.size() - 1;
      if (length < tail) return false;
      const char* from = name + length - tail;
      const char* rest = mask.c_str() + 1;
      for (size_t i = 0; i < tail; ++i)
        if (Lower(from[i]) != Lower(rest[i])) return false;
      return true;
    }
    case MaskKind::Pattern:
      break;
  }
  return MatchesMask(mask.c_str(), name);
}
