#include "support/worker_count.h"

int WorkersAsked(const char* text) {
  if (!text || !*text) return 0;
  int count = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    count = count * 10 + (*p - '0');
    if (count > WorkersMost) return 0;
  }
  return count;
}
