#pragma once

// Keeps the secrets of this process to itself, called first thing in main: no core dump is written (core limit 0),
// and the process is not dumpable, which also keeps other processes of the same user from reading its memory
// (/proc/PID/mem, ptrace, gcore). Where the system refuses a step, the program runs on without it.
void HardenProcess();
