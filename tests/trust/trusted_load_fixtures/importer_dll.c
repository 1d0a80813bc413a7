/* A library that imports one function: from the system's msimg32.dll (a
   library the UI engine imports too), or (IMPORT_PLANTED) from
   zeqplanted.dll, which only a planted copy provides. Signed like the
   other fixtures, it shows where a verified library's imports are looked
   for. */
#include <windows.h>

#ifdef IMPORT_PLANTED
__declspec(dllimport) int PlantedAnswer(void);
#endif

BOOL WINAPI ImporterDllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

#ifdef IMPORT_PLANTED
__declspec(dllexport) int WINAPI ImporterAnswer(void) { return PlantedAnswer(); }
#else
__declspec(dllexport) int WINAPI ImporterAnswer(void) {
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, 0};
    return AlphaBlend(NULL, 0, 0, 1, 1, NULL, 0, 0, 1, 1, blend);
}
#endif
