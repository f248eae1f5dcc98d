#include "support/cpu_quota.h"

#include <charconv>
#include <initializer_list>
#include <limits>
#include <new>
#include <system_error>

namespace {

// What the kernel takes for the period where cpu.max is given a quota
// alone.
const uint64_t DefaultPeriod = 100000;

const size_t None = std::string_view::npos;

std::string_view Trimmed(std::string_view text) {
  const char* blank = " \t\n";
  const size_t first = text.find_first_not_of(blank);
  if (first == None) return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// A count of microseconds as the kernel writes one: digits only. A count
// of 0 is none the kernel gives; taken, it would divide by nothing.
bool Count(std::string_view text, uint64_t& count) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  const char* end = text.data() + text.size();
  const auto read = std::from_chars(text.data(), end, count);
  return read.ec == std::errc() && read.ptr == end && count > 0;
}

bool NextLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const size_t end = text.find('\n');
  line = text.substr(0, end);
  text = end == None ? std::string_view() : text.substr(end + 1);
  return true;
}

// Whether `item` is one of the comma-separated items of `list`.
bool Lists(std::string_view list, std::string_view item) {
  for (size_t at = 0;;) {
    const size_t comma = list.find(',', at);
    if (list.substr(at, comma == None ? None : comma - at) == item) return true;
    if (comma == None) return false;
    at = comma + 1;
  }
}

// The process's cgroup in `hierarchy`, from /proc/self/cgroup's
// "id:controllers:path" lines: v2's is the one of id 0 and no controllers.
bool CgroupPath(std::string_view cgroups, CgroupHierarchy hierarchy,
                std::string_view& path) {
  std::string_view line;
  while (NextLine(cgroups, line)) {
    const size_t first = line.find(':');
    const size_t second = first == None ? None : line.find(':', first + 1);
    if (second == None) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers =
        line.substr(first + 1, second - first - 1);
    const bool ours = hierarchy == CgroupHierarchy::Unified
                          ? id == "0" && controllers.empty()
                          : Lists(controllers, "cpu");
    path = line.substr(second + 1);
    if (ours && !path.empty() && path[0] == '/') return true;
  }
  return false;
}

// A mountinfo line's fields: "id parent dev root point options [optional
// fields...] - type source super-options".
struct Mount {
  std::string_view Root, Point, Type, Options;
};

bool ParseMount(std::string_view line, Mount& mount) {
  size_t field = 0, afterDash = 0;
  bool dashed = false;
  for (size_t at = 0; at <= line.size();) {
    size_t end = line.find(' ', at);
    if (end == None) end = line.size();
    const std::string_view text = line.substr(at, end - at);
    if (dashed) {
      if (afterDash == 0) mount.Type = text;
      if (afterDash == 2) mount.Options = text;
      ++afterDash;
    } else if (field == 3) {
      mount.Root = text;
    } else if (field == 4) {
      mount.Point = text;
    } else if (field >= 6 && text == "-") {
      dashed = true;
    }
    ++field;
    at = end + 1;
  }
  return dashed && afterDash >= 3 && !mount.Root.empty() &&
         !mount.Point.empty();
}

// mountinfo writes a space, a tab, a line end and a backslash of a path as
// \ooo.
std::string Unescaped(std::string_view text) {
  std::string plain;
  for (size_t at = 0; at < text.size(); ++at) {
    const auto octal = [&](size_t i) {
      return i < text.size() && text[i] >= '0' && text[i] <= '7';
    };
    if (text[at] == '\\' && octal(at + 1) && octal(at + 2) && octal(at + 3)) {
      plain += char((text[at + 1] - '0') * 64 + (text[at + 2] - '0') * 8 +
                    (text[at + 3] - '0'));
      at += 3;
    } else {
      plain += text[at];
    }
  }
  return plain;
}

// The part of `path` below `root`, as "" or "/a/b"; false where `path` is
// not at or below it, or climbs out of it: a cgroup outside the process's
// namespace shows as "/../..".
bool Below(std::string_view root, std::string_view path,
           std::string_view& rest) {
  if (root == "/") {
    rest = path;
  } else if (path.substr(0, root.size()) == root &&
             (path.size() == root.size() || path[root.size()] == '/')) {
    rest = path.substr(root.size());
  } else {
    return false;
  }
  for (size_t at = 0; at < rest.size();) {
    const size_t next = rest.find('/', at + 1);
    const std::string_view step = rest.substr(at + 1, next - at - 1);
    if (step == "..") return false;
    if (next == None) break;
    at = next;
  }
  return true;
}

bool MountShows(const Mount& mount, CgroupHierarchy hierarchy) {
  return hierarchy == CgroupHierarchy::Unified
             ? mount.Type == "cgroup2"
             : mount.Type == "cgroup" && Lists(mount.Options, "cpu");
}

// The folder above `folder`, short of `top`: false once it is `top`.
bool Up(std::string& folder, const std::string& top) {
  if (folder.size() <= top.size()) return false;
  const size_t slash = folder.rfind('/');
  const size_t end = slash == 0 ? 1 : slash;
  if (slash == std::string::npos || end < top.size()) return false;
  folder.resize(end);
  return true;
}

std::string Inside(const std::string& folder, const char* name) {
  return folder + (folder == "/" ? "" : "/") + name;
}

CpuQuota QuotaIn(const std::string& folder, CgroupHierarchy hierarchy,
                 ReadCgroupFile read, void* context) {
  std::string text, period;
  if (hierarchy == CgroupHierarchy::Unified)
    return read(Inside(folder, "cpu.max"), text, context) ? ParseCpuMax(text)
                                                          : CpuQuota();
  if (!read(Inside(folder, "cpu.cfs_quota_us"), text, context) ||
      !read(Inside(folder, "cpu.cfs_period_us"), period, context))
    return CpuQuota();
  return ParseCfsQuota(text, period);
}

}  // namespace

CpuQuota ParseCpuMax(std::string_view text) {
  text = Trimmed(text);
  const size_t gap = text.find_first_of(" \t");
  const std::string_view period =
      gap == None ? std::string_view() : Trimmed(text.substr(gap));
  CpuQuota quota{0, DefaultPeriod};
  if (!Count(text.substr(0, gap), quota.Quota) ||
      (!period.empty() && !Count(period, quota.Period)))
    return CpuQuota();
  return quota;
}

CpuQuota ParseCfsQuota(std::string_view quota, std::string_view period) {
  CpuQuota parsed;
  if (!Count(Trimmed(quota), parsed.Quota) ||
      !Count(Trimmed(period), parsed.Period))
    return CpuQuota();
  return parsed;
}

unsigned ProcessorsOfQuota(CpuQuota quota) {
  if (quota.Quota == 0 || quota.Period == 0) return 0;
  const uint64_t whole = quota.Quota / quota.Period;
  const uint64_t most = std::numeric_limits<unsigned>::max();
  if (whole >= most) return unsigned(most);
  return unsigned(whole) + (quota.Quota % quota.Period != 0 || whole == 0);
}

bool FindCgroupFolder(std::string_view cgroups, std::string_view mounts,
                      CgroupHierarchy hierarchy, std::string& folder,
                      std::string& top) {
  std::string_view path;
  if (!CgroupPath(cgroups, hierarchy, path)) return false;
  std::string_view line;
  while (NextLine(mounts, line)) {
    Mount mount;
    if (!ParseMount(line, mount) || !MountShows(mount, hierarchy)) continue;
    const std::string root = Unescaped(mount.Root);
    std::string_view rest;
    if (!Below(root, path, rest)) continue;
    top = Unescaped(mount.Point);
    folder = top == "/" ? std::string(rest) : top + std::string(rest);
    if (folder.empty()) folder = "/";
    while (folder.size() > top.size() && folder.back() == '/')
      folder.pop_back();
    return true;
  }
  return false;
}

unsigned QuotaProcessors(std::string_view cgroups, std::string_view mounts,
                         ReadCgroupFile read, void* context) try {
  unsigned fewest = 0;
  for (CgroupHierarchy hierarchy :
       {CgroupHierarchy::Unified, CgroupHierarchy::V1Cpu}) {
    std::string folder, top;
    if (!FindCgroupFolder(cgroups, mounts, hierarchy, folder, top)) continue;
    do {
      const unsigned processors =
          ProcessorsOfQuota(QuotaIn(folder, hierarchy, read, context));
      if (processors != 0 && (fewest == 0 || processors < fewest))
        fewest = processors;
    } while (Up(folder, top));
  }
  return fewest;
} catch (const std::bad_alloc&) {
  return 0;
}
