// What a run stopped where it could not catch it left in its undo journal
// (repair/undo_journal.h), put back by the next run before anything else:
// each file it finds part-written gets its original bytes, length and times
// again, and a line of its own. A file found as it was, or as repaired, is
// left as it is; one changed since by someone else is not touched, and the
// original bytes its entry held are kept in the journal's folder.
#ifndef NELVO_REPAIR_RESTORE_STOPPED_H_
#define NELVO_REPAIR_RESTORE_STOPPED_H_

#include "support/output.h"

// For nelvo, before its mask line: every journal no run that lives holds;
// the journal folder is made here where it is missing.
// A journal is removed once each of its files is dealt with and on the
// disk; one met with a failure is kept for the next run.
void RestoreStoppedRuns(ReportSink& report);

// For nelvo-check, which changes nothing: whether a journal waits to be put
// back by nelvo.
bool StoppedRunWaits();

#endif  // NELVO_REPAIR_RESTORE_STOPPED_H_
