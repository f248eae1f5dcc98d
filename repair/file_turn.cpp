#include "repair/file_turn.h"

namespace {

class Alone final : public FileTurn {
 public:
  void AfterEarlierFiles() override {}
  void AfterEarlierRoom() override {}
  void RoomTaken() override {}
  bool RoomIsShort(uint64_t, uint64_t) override { return false; }
  bool BesideOthers() override { return false; }
  bool RoomForLines(size_t) override { return true; }
};

}  // namespace

FileTurn& NoTurn() {
  static Alone alone;
  return alone;
}
