// The faults library's watch on nelvo's opens (watch_opens.cpp), for the
// other wrappers of an open call to report to.
#ifndef NELVO_TESTS_FAULTS_WATCH_OPENS_H_
#define NELVO_TESTS_FAULTS_WATCH_OPENS_H_

// Called just before the real open of path relative to at; returns what
// NoteOpen needs to know of the entry as it was then.
int LookBeforeOpen(int at, const char* path);
// Notes an open that gave fd (or failed, fd < 0) when a watch is asked for.
void NoteOpen(int before, int flags, int fd, const char* path);
// Whether an open called from caller is a sanitizer runtime's, which reads
// the program's own files to name a stack: none of nelvo's opens, to be
// neither watched nor changed.
bool FromSanitizer(const void* caller);

#endif  // NELVO_TESTS_FAULTS_WATCH_OPENS_H_
