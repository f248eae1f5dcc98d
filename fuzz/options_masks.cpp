// The command line and the mask string never crash the run, whatever bytes
// they hold: the option reader, the mask splitting and the mask line.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/run.h"
#include "support/run_state.h"

namespace {

// Every mask of the string, split as a user reads ";"-separated masks.
std::vector<std::string> MasksOf(const std::string& s) {
  std::vector<std::string> masks;
  std::string mask;
  for (char c : s + ';') {
    if (c != ';') {
      mask += c;
    } else if (!mask.empty()) {
      masks.push_back(mask);
      mask.clear();
    }
  }
  return masks;
}

void CheckMasks(const std::string& maskString) {
  MaskSet.Clear();
  if (!SplitMasks(maskString.c_str())) std::abort();
  const std::vector<std::string> masks = MasksOf(maskString);
  if (MaskSet.Count != int32_t(masks.size())) std::abort();
  std::string line = "file mask: ";
  for (int32_t i = 0; i < MaskSet.Count; ++i) {
    if (masks[size_t(i)] != MaskSet.Names[i] || MaskSet.Values[i] != 0)
      std::abort();
    line += masks[size_t(i)] + ';';
  }
  std::string shown;
  if (!MaskLine(shown) || shown != line) std::abort();
  MaskSet.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input's zero bytes part the arguments, as the process start-up
  // hands them over: each one ends at its terminator.
  std::vector<std::string> arguments(1, "nelvo");
  arguments.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      arguments.emplace_back();
    else
      arguments.back() += char(data[i]);
  }
  std::vector<const char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  const Options options = ReadOptions(int(arguments.size()), argv.data());
  if ((options.RejectFormat == nullptr) != (options.Rejected == nullptr))
    std::abort();
  // A refusal names one of the arguments themselves, never the program.
  if (options.Rejected) {
    bool named = false;
    for (size_t i = 1; i < arguments.size(); ++i)
      named = named || options.Rejected == argv[i];
    if (!named) std::abort();
  }
  CheckMasks(options.MaskString);
  CheckMasks(std::string(reinterpret_cast<const char*>(data),
                         strnlen(reinterpret_cast<const char*>(data), size)));
  return 0;
}
