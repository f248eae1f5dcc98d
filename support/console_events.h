// What the events of a console window ask of a run: Ctrl-C and Ctrl-Break,
// the window closing, the user logging off, the system shutting down. Plain
// logic with no system call: the Windows backend's handler asks it for each
// event that the system hands the process.
#ifndef NELVO_SUPPORT_CONSOLE_EVENTS_H_
#define NELVO_SUPPORT_CONSOLE_EVENTS_H_

#include "platform/win32_types.h"

enum class ConsoleEventAnswer {
  // Not the run's: the next handler takes it, at the last the system's own,
  // which ends the process where it stands.
  PassOn,
  // Noted: the run stops between two files and ends itself.
  Stop,
  // Noted, and the handler does not return: for these the system ends the
  // process as soon as it does, which could be between two writes of one
  // file. The run ends itself once the file in hand is done, unless the
  // system's own time limit comes first.
  StopAndHold,
};

ConsoleEventAnswer AnswerConsoleEvent(DWORD event);

#endif  // NELVO_SUPPORT_CONSOLE_EVENTS_H_
