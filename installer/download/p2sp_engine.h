// The P2SP download engine's outside interface: its status record and the
// entry points the installer resolves from ZeqP2SP.dll (C calling
// convention, UTF-16 strings).
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)
struct P2SPTaskInfo {
    uint8_t reserved0[8];
    uint64_t totalBytes;     // 0 until the engine knows the size
    uint64_t receivedBytes;
    uint8_t reserved1[45];
    uint8_t state;           // see P2SPState
    uint8_t reserved2[526];
};
#pragma pack(pop)
static_assert(sizeof(P2SPTaskInfo) == 596, "the engine fills exactly 596 bytes");
static_assert(offsetof(P2SPTaskInfo, totalBytes) == 8, "total at 8");
static_assert(offsetof(P2SPTaskInfo, receivedBytes) == 16, "received at 16");
static_assert(offsetof(P2SPTaskInfo, state) == 69, "state at 69");

// Engine task states the installer acts on; any other value means running.
enum P2SPState : uint8_t {
    P2SP_STATE_FINISHED = 1,
    P2SP_STATE_STOPPED = 2,
    P2SP_STATE_ERROR = 3,
    P2SP_STATE_FAILED_4 = 4,
    P2SP_STATE_FAILED_5 = 5,
    P2SP_STATE_FAILED_6 = 6,
};

extern "C" {
typedef int (*P2SPInitFn)(int reserved);
typedef int (*P2SPLoginFn)();
typedef int (*P2SPUninitFn)();
typedef int (*P2SPCreateTaskFn)(int reserved, const wchar_t* url, const wchar_t* savePath);
typedef int (*P2SPQueryTaskFn)(int taskId, P2SPTaskInfo* info);
typedef int (*P2SPStartTaskFn)(int taskId);
typedef int (*P2SPStopTaskFn)(int taskId);
typedef int (*P2SPStopSeedFn)(int taskId);
typedef int (*P2SPGetFinishMessageFn)(int taskId, wchar_t* buffer, int chars);
typedef int (*P2SPRemoveTaskFn)(int taskId);
typedef int (*P2SPSetConfigInfoFn)(const wchar_t* key, const wchar_t* value);
typedef int (*P2SPUpdateRegInfoFn)();
typedef int (*P2SPSetOptionFn)(int option, int value);
}
