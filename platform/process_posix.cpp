// Process set-up and interrupts on POSIX systems: the standard descriptors,
// the signals that would end or stop a run half-way through a file, and how
// the run learns of an interrupt. No file service lives here.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "platform/console.h"
#include "platform/last_error.h"
#include "platform/process.h"

namespace {

// Noted by whichever thread the signal comes to, asked by every thread that
// does files.
std::atomic<int> PendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only touch a lock-free atomic");

extern "C" void NoteSignal(int signal) {
  PendingSignal = signal;
}

// SIGIO and SIGXFSZ are also the system's own word to nelvo: a program
// asking to open a file nelvo holds by its lease (the file is finished and
// let go at once in any case), and a write past the size limit (the write
// fails and is reported). Only one that another program sent asks the run
// to stop.
extern "C" void NoteSignalIfSent(int signal, siginfo_t* info, void*) {
  // A program's kill, sigqueue or tgkill gives SI_USER, SI_QUEUE, SI_TKILL
  // (zero or less); the system's own, SI_KERNEL or a code of the event.
  const bool sent = info->si_code <= 0;
  const bool ownLimit =
      signal == SIGXFSZ && info->si_code == SI_USER && info->si_pid == getpid();
  if (sent && !ownLimit) PendingSignal = signal;
}

// Whether the signal would end nelvo as things stand: one that nelvo was
// started with ignored (nohup's SIGHUP, a background job's SIGINT and
// SIGQUIT) stays ignored, as whoever started it asked.
bool WouldEnd(int signal) {
  struct sigaction was;
  return sigaction(signal, nullptr, &was) == 0 && was.sa_handler != SIG_IGN;
}

void Catch(int signal, bool fromSystemToo) {
  if (!WouldEnd(signal)) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  if (fromSystemToo) {
    action.sa_sigaction = NoteSignalIfSent;
    action.sa_flags = SA_SIGINFO;
  } else {
    action.sa_handler = NoteSignal;
  }
  sigemptyset(&action.sa_mask);
  action.sa_flags |= SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void PreparePlatform() {
  // A standard descriptor left closed would be the next one the system hands
  // out, and the first file nelvo opens would then take the report printed
  // while it is open. Lower descriptors are open by the time each is looked
  // at, so the open takes its number.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Where there is no null device (a bare chroot), a folder opened for
    // its path alone holds the number: writes to it fail, and the run stops.
    if (open("/dev/null", O_RDWR) < 0) open("/", O_PATH);
  }

  // Every signal whose default is to end the process and that a program may
  // catch, but for the faults of nelvo's own (SIGSEGV, SIGBUS, SIGFPE,
  // SIGILL, SIGABRT, SIGTRAP, SIGSYS), after which nothing it holds can be
  // trusted, and SIGPIPE, which only the report can raise, between files.
  // Each is only noted: the file in hand is finished first.
  for (int interrupt :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
        SIGPROF, SIGXCPU, SIGPWR, SIGSTKFLT})
    Catch(interrupt, false);
  // glibc keeps the first few real-time signals for its threads, and says
  // which are left.
  for (int interrupt = SIGRTMIN; interrupt <= SIGRTMAX; ++interrupt)
    Catch(interrupt, false);
  // A lease being broken is told with SIGIO, whose default would end the
  // run in the middle of the file's write.
  Catch(SIGIO, true);
  // Past the file-size limit a write should fail and be reported, not kill
  // the run between two writes of one file.
  Catch(SIGXFSZ, true);
}

bool InterruptRequested() {
  return PendingSignal.load() != 0;
}

void EndAsInterrupted() {
  const int interrupt = PendingSignal.load();
  std::fflush(stdout);
  signal(interrupt, SIG_DFL);
  raise(interrupt);
  _exit(128 + interrupt);
}

uint64_t WaitsOfThisThread() {
#ifdef RUSAGE_THREAD
  struct rusage usage;
  if (getrusage(RUSAGE_THREAD, &usage) == 0) return uint64_t(usage.ru_nvcsw);
#endif
  return 0;
}

// The system hands a program its arguments one by one.
const char* WholeCommandLine() {
  return nullptr;
}

// A terminal takes the report's bytes as they stand: there is no console
// of Windows' kind to write to.
bool ReportGoesToConsole() {
  return false;
}

DWORD WriteConsoleText(const char* text, size_t length) {
  if (std::fwrite(text, 1, length, stdout) == length &&
      std::fflush(stdout) == 0)
    return NO_ERROR;
  const DWORD code = LastLibraryError();
  return code != NO_ERROR ? code : ERROR_WRITE_FAULT;
}
