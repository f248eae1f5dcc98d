// Listing ahead for Windows: none. FindFirstFileExA reads a folder as it is
// asked to, and gives every entry's size and attributes with its name, so
// that the walk has little left to save.
#include "platform/list_ahead.h"

void ListAheadStart() {}

void ListAheadEnd() {}
