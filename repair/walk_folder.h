// The folder walk: a folder and, depth first, every folder below it.
#ifndef NELVO_REPAIR_WALK_FOLDER_H_
#define NELVO_REPAIR_WALK_FOLDER_H_

#include <string>

// folder never ends with the path separator.
void WalkFolder(const std::string& folder);

#endif  // NELVO_REPAIR_WALK_FOLDER_H_
