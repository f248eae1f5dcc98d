// nelvo-check's look at one file: whether nelvo would rewrite it, found
// without changing anything of it.
#ifndef NELVO_REPAIR_CHECK_FILE_H_
#define NELVO_REPAIR_CHECK_FILE_H_

#include <string>

// Reports "needs repair: PATH" and counts the file in NeedsRepairCount when
// it holds a lone CR, or reports the failure when it cannot be read; silent
// when it holds nothing to repair. A file handed over again is one that
// nelvo would by then have repaired: it is read again, as nelvo would, but
// not named again.
void CheckFile(const std::string& path);

#endif  // NELVO_REPAIR_CHECK_FILE_H_
