// Listing ahead: while other threads do the files of the folder the walk is
// in, the platform may read the entries of the folders it will list next on
// a thread of its own, so that the walk's listing of each costs it no read.
// What a listing yields is the same with it as without: a folder read ahead
// serves the walk only where, opened by the walk, it is still the folder
// read and unchanged since; otherwise the walk reads it as before. Nothing
// here locks, writes or moves a time; a backend may ignore it all.
//
// The walk calls Start once before its first listing and End once it is
// over or stopped; between them the platform takes the subfolders of each
// folder the walk reads for those it will list next, in the order read,
// the walk going into them depth first.
#ifndef NELVO_PLATFORM_LIST_AHEAD_H_
#define NELVO_PLATFORM_LIST_AHEAD_H_

void ListAheadStart();
void ListAheadEnd();

#endif  // NELVO_PLATFORM_LIST_AHEAD_H_
