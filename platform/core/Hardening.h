#pragma once

// Keeps the secrets of this process to itself, called first thing in main: no core dump is written (core limit 0),
// and the process is not dumpable, which also keeps other processes of the same user from reading its memory
// (/proc/PID/mem, ptrace, gcore). Where the system refuses a step, the program runs on without it.
void HardenProcess();

// A write beyond the file size limit fails as one on a full disk does (EFBIG) and is reported, instead of ending the
// process with the list in its memory and a half-written file beside the real one.
void FailWritesBeyondTheSizeLimit();
