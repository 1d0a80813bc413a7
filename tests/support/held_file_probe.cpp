// held_file_probe <file> <replacement> <report>: what another process can
// do to a file while a test's code holds it. Tries to write it, rename it,
// delete it and put the replacement's bytes in its place (copied over it,
// and moved over it), and writes one line to the report:
//   "write=<error> rename=<error> delete=<error> copy=<error> move=<error>"
// with each attempt's GetLastError, 0 when it was done.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

DWORD ErrorOf(BOOL done) { return done ? 0 : GetLastError(); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    const std::wstring file = argv[1], replacement = argv[2];

    HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD write = ErrorOf(writer != INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    DWORD rename = ErrorOf(MoveFileExW(file.c_str(), (file + L".moved").c_str(), 0));
    DWORD remove = ErrorOf(DeleteFileW(file.c_str()));
    DWORD copy = ErrorOf(CopyFileW(replacement.c_str(), file.c_str(), FALSE));
    const std::wstring staged = file + L".staged";
    DWORD move = CopyFileW(replacement.c_str(), staged.c_str(), FALSE)
                     ? ErrorOf(MoveFileExW(staged.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING))
                     : ERROR_FILE_NOT_FOUND;
    DeleteFileW(staged.c_str());

    FILE* out = _wfopen(argv[3], L"wb");
    if (!out) return 3;
    fprintf(out, "write=%lu rename=%lu delete=%lu copy=%lu move=%lu\n", (unsigned long)write, (unsigned long)rename,
            (unsigned long)remove, (unsigned long)copy, (unsigned long)move);
    fclose(out);
    return 0;
}
