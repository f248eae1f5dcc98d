#include "support/report_slots.h"

#include <new>

void ReportSlot::Take(const char* text, size_t length) try {
  if (!Lost) Text.append(text, length);
} catch (const std::bad_alloc&) {
  Lost = true;
}

bool ReportSlot::MakeRoom(size_t length) try {
  Text.reserve(length);
  return true;
} catch (const std::bad_alloc&) {
  Lost = true;
  return false;
}

ReportSlot* ReportSlots::AddFile() try {
  Slots.emplace_back();
  return &Slots.back();
} catch (const std::bad_alloc&) {
  return nullptr;
}

ReportSlot* ReportSlots::AddPlace() {
  ReportSlot* place = AddFile();
  if (place) place->Place = true;
  return place;
}

bool ReportSlots::AddWalkText(const char* text, size_t length) try {
  if (Slots.empty() || !Slots.back().Walks) {
    Slots.emplace_back();
    Slots.back().Walks = true;
    Slots.back().Is = ReportSlot::State::Done;
  }
  Slots.back().Take(text, length);
  if (Slots.back().Lost) return false;
  WalkTextWaiting += length;
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

bool ReportSlots::AllPassedBefore(const ReportSlot* slot,
                                  bool roomTakenPasses) const {
  for (const ReportSlot& before : Slots) {
    if (&before == slot) return true;
    if (before.Is == ReportSlot::State::Open && !before.Place &&
        !(roomTakenPasses && before.RoomTaken))
      return false;
  }
  return true;
}

void ReportSlots::TakeReady(std::string& out, bool& lost) {
  while (!Slots.empty() && Slots.front().Is != ReportSlot::State::Open) {
    ReportSlot& head = Slots.front();
    if (head.Is == ReportSlot::State::Dropped) Cut = true;
    if (head.Walks) WalkTextWaiting -= head.Text.size();
    if (!Cut) {
      if (head.Lost) lost = true;
      try {
        if (out.empty())
          out.swap(head.Text);
        else
          out += head.Text;
      } catch (const std::bad_alloc&) {
        lost = true;
      }
    }
    Slots.pop_front();
  }
}
