// How the POSIX backend matches a listing's mask against a name, shared by
// its listings and its read-ahead so that both choose the same files.
#ifndef NELVO_PLATFORM_MASK_MATCH_H_
#define NELVO_PLATFORM_MASK_MATCH_H_

bool MatchesMask(const char* mask, const char* name);

#endif  // NELVO_PLATFORM_MASK_MATCH_H_
