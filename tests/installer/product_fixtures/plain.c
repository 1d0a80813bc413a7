/* A library with nothing in it: stands for the product's files whose
   presence and signature are all the installer looks at. */
#include <windows.h>

__declspec(dllexport) int WINAPI PlainAnswer(void) { return 7; }
