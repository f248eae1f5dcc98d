// The faults library's count of the files nelvo holds open to repair
// (count_in_hand.cpp), for the wrappers of an open call to report to.
#ifndef NELVO_TESTS_FAULTS_COUNT_IN_HAND_H_
#define NELVO_TESTS_FAULTS_COUNT_IN_HAND_H_

// Notes an open that gave fd (or failed, fd < 0) when a count is asked for.
void CountOpen(int flags, int fd);

#endif  // NELVO_TESTS_FAULTS_COUNT_IN_HAND_H_
