// The floor nelvo is measured against: the least work that turns every lone
// CR into CR LF in the files of a tree that match *.txt, *.htm and *.html,
// under the constraint nelvo keeps (one read of the whole file, held whole
// while it is rewritten). One directory read per folder, then for each
// matching file an open (with nelvo's O_NOATIME), one read, a scan for the
// first lone CR, and for a file that has one a copy of the rest made in one
// pass, a block at a time, each block written as it is made (one write for a
// small file), and a close. No report, no locks, no times kept, no care for
// anything nelvo guards against: it exists to be timed, not to be used.
//
// POSIX only, and on purpose outside nelvo's platform seam.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/default_masks.h"

namespace {

// A file the floor could not finish makes its run fail, so that a timing is
// never taken from a run that did less than the job.
bool Failed = false;

const unsigned char CR = 13;
const unsigned char LF = 10;

// The scan goes a word at a time, as nelvo's does, so that neither side is
// timed for a slower scan than the other: a call of memchr per CR made a
// file of nothing but CRs cost the floor ten times nelvo's time.
typedef uint64_t Word;
const Word LowBits = 0x7F7F7F7F7F7F7F7Full;
const Word Crs = 0x0D0D0D0D0D0D0D0Dull;
const Word Lfs = 0x0A0A0A0A0A0A0A0Aull;

Word Load(const unsigned char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The top bit of each zero byte.
Word ZeroBytes(Word w) {
  return ~(((w & LowBits) + LowBits) | w | LowBits);
}

// The top bit of each byte of the word at p that is a lone CR; the byte
// after the word must be the file's.
Word LoneCrs(const unsigned char* p) {
  return ZeroBytes(Load(p) ^ Crs) & ~ZeroBytes(Load(p + 1) ^ Lfs);
}

bool IsLone(const unsigned char* p, const unsigned char* end) {
  return *p == CR && (p + 1 == end || p[1] != LF);
}

// The first lone CR, or end: memchr up to each CR, then words for as long
// as they hold CRs (nelvo's way, x86-64's byte order).
const unsigned char* FirstLoneCr(const unsigned char* p,
                                 const unsigned char* end) {
  while (end - p > 8) {
    p = static_cast<const unsigned char*>(std::memchr(p, CR, size_t(end - p)));
    if (!p) return end;
    for (; end - p > 8; p += 8) {
      if (ZeroBytes(Load(p) ^ Crs) == 0) break;
      const Word lone = LoneCrs(p);
      if (lone != 0) return p + __builtin_ctzll(lone) / 8;
    }
  }
  for (; p < end; ++p)
    if (IsLone(p, end)) return p;
  return end;
}

// Copies [p, to) to out with an LF after each lone CR, in one pass, the
// file ending at end; out has room for every byte doubled. Returns the
// copy's end.
unsigned char* CopyRepaired(const unsigned char* p, const unsigned char* to,
                            const unsigned char* end, unsigned char* out) {
  for (; to - p > 8; p += 8) {
    const Word lone = LoneCrs(p);
    if (lone == 0) {
      std::memcpy(out, p, 8);
      out += 8;
      continue;
    }
    for (int k = 0; k < 8; ++k) {
      out[0] = p[k];
      out[1] = LF;
      out += 1 + ((lone >> (8 * k + 7)) & 1);
    }
  }
  for (; p < to; ++p) {
    *out++ = *p;
    if (IsLone(p, end)) *out++ = LF;
  }
  return out;
}

// The copy's block: the bytes of a piece, doubled at most. Any size from
// 64 KiB to 4 MiB copies as fast; a small one stays in the processor's
// caches between the copy and the write.
const size_t PieceBytes = size_t(1) << 20;

// A piece takes as many bytes as nelvo's pieces do from a block of this
// size, 2 bytes short of half of it, so that both write the same lengths at
// the same offsets. On Linux 6.18's ext4 a file of nothing but CRs written
// in lengths of exactly 1 MiB, each at a page's start, took 1.5 times as
// long as written in lengths 4 bytes shorter: the floor is not to be timed
// for a length nelvo never writes.
const size_t PieceTakes = (PieceBytes - 4) / 2;

// The system copies into a block that begins on a 64-byte line several
// times faster than into one that begins 16 bytes past a page's start,
// where the allocator puts a large block: the floor's blocks are aligned.
struct Block {
  explicit Block(size_t length)
      : Held(new unsigned char[length + 64]),
        Data(Held.get() +
             (64 - reinterpret_cast<uintptr_t>(Held.get()) % 64) % 64) {}
  std::unique_ptr<unsigned char[]> Held;
  unsigned char* Data;
};

// nelvo opens every file and folder without moving its last-access time
// where the system lets it (the file's owner, or root); so does the floor,
// or on a tree just put back it would pay an access-time update per file
// that nelvo does not.
int OpenAt(int folder, const char* name, int flags) {
  const int fd = openat(folder, name, flags | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
  return openat(folder, name, flags);
}

// pwrite stores at most about 2 GiB a call.
bool WriteAt(int fd, const unsigned char* from, size_t length, off_t at) {
  while (length > 0) {
    const ssize_t put = pwrite(fd, from, length, at);
    if (put <= 0) return false;
    from += put;
    at += put;
    length -= size_t(put);
  }
  return true;
}

void RepairFile(int folder, const char* name) {
  const int fd = OpenAt(folder, name, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    Failed = true;
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Failed = true;
    close(fd);
    return;
  }
  const size_t length = size_t(st.st_size);
  Block data(length);
  if (read(fd, data.Data, length) != ssize_t(length)) {
    Failed = true;
    close(fd);
    return;
  }
  const unsigned char* end = data.Data + length;
  const unsigned char* first = FirstLoneCr(data.Data, end);
  if (first != end) {
    // The bytes before the first lone CR stay where they are; the file only
    // grows, so writing the rest over it from there is the whole rewrite.
    const size_t rest = size_t(end - first);
    const size_t piece = rest < PieceTakes ? rest : PieceTakes;
    Block out(2 * piece);
    off_t at = first - data.Data;
    for (const unsigned char* p = first; p < end && !Failed; p += piece) {
      const unsigned char* to = end - p > ptrdiff_t(piece) ? p + piece : end;
      const size_t made = size_t(CopyRepaired(p, to, end, out.Data) - out.Data);
      if (!WriteAt(fd, out.Data, made, at)) Failed = true;
      at += off_t(made);
    }
  }
  close(fd);
}

void Walk(int folder) {
  DIR* dir = fdopendir(folder);
  if (!dir) {
    Failed = true;
    close(folder);
    return;
  }
  std::vector<std::string> files;
  std::vector<std::string> subfolders;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' &&
        (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
      continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : 0;
    }
    if (type == DT_DIR)
      subfolders.emplace_back(name);
    else if (type == DT_REG && Matches(name))
      files.emplace_back(name);
  }
  for (const std::string& name : files) RepairFile(folder, name.c_str());
  for (const std::string& name : subfolders) {
    const int sub = OpenAt(folder, name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub >= 0)
      Walk(sub);
    else
      Failed = true;
  }
  closedir(dir);
}

}  // namespace

int main() {
  const int root = OpenAt(AT_FDCWD, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return 1;
  Walk(root);
  return Failed ? 1 : 0;
}
