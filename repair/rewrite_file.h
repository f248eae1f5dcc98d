// The one change nelvo makes to a file: its lone CRs repaired, in place.
#ifndef NELVO_REPAIR_REWRITE_FILE_H_
#define NELVO_REPAIR_REWRITE_FILE_H_

#include <string>

#include "repair/file_turn.h"
#include "repair/walk_folder.h"
#include "support/output.h"

// Repairs the file at path, reporting a rewrite or a failure to `report`;
// silent when the file holds nothing to repair. The file is read as it is
// once opened, whatever size a listing gave for it earlier. With other files
// done beside it, turn has it take the room on disk it needs after the files
// before it.
void RewriteFile(const std::string& path, ReportSink& report,
                 FileTurn& turn = NoTurn());

// The walk's action for nelvo: RewriteFile, its whole report its own.
extern const FileAction RepairAction;

#endif  // NELVO_REPAIR_REWRITE_FILE_H_
