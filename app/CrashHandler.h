#pragma once

// Prints a backtrace to stderr when the program dies of a fatal signal.
void installCrashHandler();
