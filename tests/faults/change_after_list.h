// The faults library's change to a folder once a thread beside the walk has
// read it (change_after_list.cpp), for the other wrappers to call.
#ifndef NELVO_TESTS_FAULTS_CHANGE_AFTER_LIST_H_
#define NELVO_TESTS_FAULTS_CHANGE_AFTER_LIST_H_

// Whether a case asked for the change: the process then keeps all its
// processors.
bool ChangeAfterListAsked();

// Called before every open of path relative to at: the walk's own open of
// the folder waits for the change.
void WaitForChangeIfDue(int at, const char* path, int flags);

#endif  // NELVO_TESTS_FAULTS_CHANGE_AFTER_LIST_H_
