// The default masks as the benchmark's own programs match them: the floor
// and the parallel readers must choose exactly the files nelvo chooses.
#ifndef NELVO_BENCH_DEFAULT_MASKS_H_
#define NELVO_BENCH_DEFAULT_MASKS_H_

#include <cstring>

inline bool EndsWithNoCase(const char* name, size_t length,
                           const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (length < n) return false;
  const char* tail = name + length - n;
  for (size_t i = 0; i < n; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// *.txt;*.htm;*.html
inline bool Matches(const char* name) {
  const size_t length = std::strlen(name);
  return EndsWithNoCase(name, length, ".txt") ||
         EndsWithNoCase(name, length, ".htm") ||
         EndsWithNoCase(name, length, ".html");
}

#endif  // NELVO_BENCH_DEFAULT_MASKS_H_
