// Runs one command for the benchmark and writes its wall time and peak
// resident memory to a file:
//
//     nelvo_measure RESULT COMMAND [ARG...]
//
// RESULT gets "seconds peak_bytes exit_status". A small program of its own
// rather than the Python runner's wait4: the kernel's peak for a child counts
// the memory of the process it was forked from, so the child must come from
// a process as small as this one to be measured to the MiB.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const double start = Now();
  const pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 2;
  const double seconds = Now() - start;
  const int code =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* result = std::fopen(argv[1], "w");
  if (!result) return 2;
  std::fprintf(result, "%.6f %lld %d\n", seconds,
               static_cast<long long>(usage.ru_maxrss) * 1024, code);
  return std::fclose(result) == 0 ? 0 : 2;
}
