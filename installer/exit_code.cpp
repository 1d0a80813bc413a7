/*
 * Defines the process-wide exit code, which starts out as failure.
 */
#include "exit_code.h"

volatile LONG ProcessExitCode = 1;
