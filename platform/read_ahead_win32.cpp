// Read-ahead for Windows: none yet. The walk's hints are taken and let go;
// a Windows read-ahead must keep its handles from ever making the walk's
// own open, which shares nothing, fail.
#include "platform/read_ahead.h"

void ReadAheadMasks(char* const*, int32_t) {}

void ReadAheadFiles(const char*, char* const*, int32_t) {}

void ReadAheadFolders(const char*, char* const*, int32_t) {}

void ReadAheadEnd() {}
