// The folder walk: a folder and, depth first, every folder below it.
#ifndef NELVO_REPAIR_WALK_FOLDER_H_
#define NELVO_REPAIR_WALK_FOLDER_H_

#include <string>

// What the walk does with each file it chooses: nelvo's rewrite, or
// nelvo-check's look. A folder's files are handed over in the walk's order,
// and a file listed under two masks is handed over twice, the second time
// once the first is done.
using FileAction = void (*)(const std::string& path);

// folder never ends with the path separator. `threads` is how many threads
// may do the chosen files at once (platform/file_threads.h): with more than
// one, the walk hands each file to one of them and lists on ahead, and the
// report is the same, line for line, as with one. The action is then called
// on several threads at once, each file's on one, and must be safe so.
void WalkFolder(const std::string& folder, FileAction action, int threads = 1);

#endif  // NELVO_REPAIR_WALK_FOLDER_H_
