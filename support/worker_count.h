// The number of threads that do a run's files, as NELVO_WORKERS asks for
// it. Plain logic: the backends read the environment and ask this.
#ifndef NELVO_SUPPORT_WORKER_COUNT_H_
#define NELVO_SUPPORT_WORKER_COUNT_H_

// The most a run is given, whatever is asked.
const int WorkersMost = 64;

// The count `text` asks for, a decimal number from 1 to WorkersMost and
// nothing else; 0 when there is none (no text, or not such a number).
int WorkersAsked(const char* text);

#endif  // NELVO_SUPPORT_WORKER_COUNT_H_
