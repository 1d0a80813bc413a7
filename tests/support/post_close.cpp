// Another program of the session that posts WM_CLOSE to the top-level
// windows of a class (with "unowned", only those without an owner, visible
// or not), as a helper that wants a window gone would. Prints how many it
// posted to; exits 1 when there was none.
//   post_close.exe CLASS [unowned]
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

struct Search {
    const wchar_t* cls;
    bool unowned;
    int posted;
};

BOOL CALLBACK Visit(HWND h, LPARAM l) {
    auto* s = reinterpret_cast<Search*>(l);
    wchar_t cls[128] = {};
    GetClassNameW(h, cls, 128);
    if (wcscmp(cls, s->cls) != 0) return TRUE;
    if (s->unowned && GetWindow(h, GW_OWNER)) return TRUE;
    if (PostMessageW(h, WM_CLOSE, 0, 0)) ++s->posted;
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: post_close CLASS [unowned]\n");
        return 2;
    }
    Search s{argv[1], argc > 2 && wcscmp(argv[2], L"unowned") == 0, 0};
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
    std::printf("posted=%d\n", s.posted);
    return s.posted ? 0 : 1;
}
