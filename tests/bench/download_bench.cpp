// Download speed for tools/bench.sh, one figure per run (the file's size
// over the time from the start to the last byte on disk):
//   zeqbench_download task URL SAVE [--libcurl] [--buffer BYTES]
//       the download task; --libcurl puts it in proxy mode without a proxy
//       host, so that an http address takes the libcurl road as well;
//       --buffer gives libcurl another receive buffer than the task's own
//   zeqbench_download curl URL SAVE [--seek-each-write]
//       plain libcurl through the network table, with the buffer size the
//       task uses and nothing else of the task; --seek-each-write moves to
//       the file's end before every write, as the task's write callback
//       does, to show what that costs
//   zeqbench_download engine URL SAVE
//       the P2SP engine on its own, polled every millisecond
// The carried network library and engine are unpacked and loaded before
// the clock starts.
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <string>

#include "bench_clock.h"
#include "net_facts.h"
#include "netbase.h"
#include "p2sp_task.h"
#include "p2sp_wrapper.h"
#include "product.h"

namespace {

constexpr long kCurlBuffer = 512 * 1024;

double FileSize(const wchar_t* path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return -1;
    return double((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

int Report(const wchar_t* save, double seconds) {
    const double size = FileSize(save);
    DeleteFileW(save);
    if (size <= 0) {
        std::fprintf(stderr, "nothing arrived at %ls\n", save);
        return 1;
    }
    bench::PrintRate(size, seconds);
    return 0;
}

class Finished : public ITargetWindow {
public:
    Finished() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Finished() { CloseHandle(event_); }
    void Notify(int code, int) override {
        if (code == DOWNLOAD_PROGRESS) return;
        code_ = code;
        SetEvent(event_);
    }
    int Wait() {
        WaitForSingleObject(event_, INFINITE);
        return code_;
    }

private:
    HANDLE event_;
    std::atomic<int> code_{0};
};

int Task(const wchar_t* url, const wchar_t* save, bool libcurlRoad, long bufferBytes) {
    if (!ExtractAndLoadNetBase()) return 1;
    seam::SetDownloadReceiveBuffer(bufferBytes);
    CP2SPWrapper* engine = CP2SPWrapper::GetInstance();
    if (!engine->Load() || !engine->InitEngine()) return 1;
    IsDirectInternet();  // asked once per process; not part of the figure
    g_Product.proxyFromRegistry = libcurlRoad ? 1 : 0;
    DeleteFileW(save);
    Finished finished;
    CP2SPTask task;
    task.SetUrl(url);
    task.SetSavePath(save);
    task.SetObserver(&finished);
    task.SetTimeout(300);
    const double start = bench::Seconds();
    task.Start();
    const int code = finished.Wait();
    const double took = bench::Seconds() - start;
    if (code != DOWNLOAD_DONE) {
        std::fprintf(stderr, "the task ended with %#x\n", code);
        return 1;
    }
    return Report(save, took);
}

size_t WriteToFile(char* data, size_t size, size_t count, void* file) {
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(file), data, DWORD(size * count), &written, nullptr)) return 0;
    return written;
}

size_t SeekAndWriteToFile(char* data, size_t size, size_t count, void* file) {
    SetFilePointer(static_cast<HANDLE>(file), 0, nullptr, FILE_END);
    return WriteToFile(data, size, count, file);
}

int Curl(const wchar_t* url, const wchar_t* save, bool seekEachWrite) {
    if (!ExtractAndLoadNetBase()) return 1;
    const NetBaseCurlTable& curl = CNetBaseLoader::GetInstance()->Table();
    char address[2048];
    WideCharToMultiByte(CP_UTF8, 0, url, -1, address, sizeof address, nullptr, nullptr);
    const double start = bench::Seconds();
    HANDLE file = CreateFileW(save, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    CURL* handle = curl.easy_init();
    CurlEasySetOpt(handle, CURLOPT_URL, address);
    CurlEasySetOpt(handle, CURLOPT_BUFFERSIZE, kCurlBuffer);
    CurlEasySetOpt(handle, CURLOPT_PROXY, "");
    CurlEasySetOpt(handle, CURLOPT_NOPROXY, "*");
    CurlEasySetOpt(handle, CURLOPT_WRITEFUNCTION, seekEachWrite ? &SeekAndWriteToFile : &WriteToFile);
    CurlEasySetOpt(handle, CURLOPT_WRITEDATA, static_cast<void*>(file));
    CurlEasySetOpt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    CurlEasySetOpt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    CurlEasySetOpt(handle, CURLOPT_FAILONERROR, 1L);
    const CURLcode result = curl.easy_perform(handle);
    curl.easy_cleanup(handle);
    CloseHandle(file);
    const double took = bench::Seconds() - start;
    if (result != CURLE_OK) {
        std::fprintf(stderr, "libcurl: %s\n", curl.easy_strerror(result));
        DeleteFileW(save);
        return 1;
    }
    return Report(save, took);
}

int Engine(const wchar_t* url, const wchar_t* save) {
    CP2SPWrapper* engine = CP2SPWrapper::GetInstance();
    if (!engine->Load() || !engine->InitEngine()) return 1;
    DeleteFileW(save);
    const double start = bench::Seconds();
    const int32_t id = engine->CreateP2SPTask(0, url, save);
    if (engine->StartTask(id) == 0) return 1;
    P2SPTaskInfo info = {};
    do {
        Sleep(1);
        if (!engine->QueryTask(id, &info)) return 1;
    } while (info.state < P2SP_STATE_FINISHED || info.state > P2SP_STATE_FAILED_6);  // still running
    const double took = bench::Seconds() - start;
    engine->RemoveTask(id);
    if (info.state != P2SP_STATE_FINISHED) {
        std::fprintf(stderr, "the engine ended in state %d\n", (int)info.state);
        return 1;
    }
    return Report(save, took);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 4 && wcscmp(argv[1], L"task") == 0) {
        bool libcurlRoad = false;
        long bufferBytes = 0;
        for (int i = 4; i < argc; ++i) {
            if (wcscmp(argv[i], L"--libcurl") == 0) {
                libcurlRoad = true;
            } else if (wcscmp(argv[i], L"--buffer") == 0 && i + 1 < argc) {
                bufferBytes = wcstol(argv[++i], nullptr, 10);
            } else {
                std::fprintf(stderr, "unknown task option %ls\n", argv[i]);
                return 2;
            }
        }
        return Task(argv[2], argv[3], libcurlRoad, bufferBytes);
    }
    if (argc >= 4 && wcscmp(argv[1], L"curl") == 0)
        return Curl(argv[2], argv[3], argc == 5 && wcscmp(argv[4], L"--seek-each-write") == 0);
    if (argc == 4 && wcscmp(argv[1], L"engine") == 0) return Engine(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: zeqbench_download task URL SAVE [--libcurl] [--buffer BYTES] | curl URL SAVE [--seek-each-write]"
                 " | engine URL SAVE\n");
    return 2;
}
