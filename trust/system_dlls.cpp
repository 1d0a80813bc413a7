#include "system_dlls.h"

#include <userenv.h>

#include "trusted_load.h"

namespace {

// One library's functions, bound together on the first call of any of
// them.
template <class Table>
const Table& Bound() {
    static const Table table;
    return table;
}

template <class Fn>
Fn Entry(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The fallback of a call whose function could not be bound.
template <class R>
R Missing(R failed) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return failed;
}

struct VersionDll {
    HMODULE module = LoadSystemLibrary(L"version.dll");
    decltype(&::GetFileVersionInfoSizeW) infoSize = Entry<decltype(infoSize)>(module, "GetFileVersionInfoSizeW");
    decltype(&::GetFileVersionInfoW) info = Entry<decltype(info)>(module, "GetFileVersionInfoW");
    decltype(&::VerQueryValueW) query = Entry<decltype(query)>(module, "VerQueryValueW");
};

struct UserenvDll {
    HMODULE module = LoadSystemLibrary(L"userenv.dll");
    decltype(&::CreateEnvironmentBlock) create = Entry<decltype(create)>(module, "CreateEnvironmentBlock");
    decltype(&::DestroyEnvironmentBlock) destroy = Entry<decltype(destroy)>(module, "DestroyEnvironmentBlock");
    decltype(&::GetUserProfileDirectoryW) profile = Entry<decltype(profile)>(module, "GetUserProfileDirectoryW");
};

struct WininetDll {
    HMODULE module = LoadSystemLibrary(L"wininet.dll");
    decltype(&::InternetCheckConnectionW) check = Entry<decltype(check)>(module, "InternetCheckConnectionW");
    decltype(&::InternetCrackUrlW) crack = Entry<decltype(crack)>(module, "InternetCrackUrlW");
    decltype(&::InternetOpenW) open = Entry<decltype(open)>(module, "InternetOpenW");
    decltype(&::InternetSetOptionW) setOption = Entry<decltype(setOption)>(module, "InternetSetOptionW");
    decltype(&::InternetConnectW) connect = Entry<decltype(connect)>(module, "InternetConnectW");
    decltype(&::HttpOpenRequestW) openRequest = Entry<decltype(openRequest)>(module, "HttpOpenRequestW");
    decltype(&::HttpSendRequestW) sendRequest = Entry<decltype(sendRequest)>(module, "HttpSendRequestW");
    decltype(&::HttpQueryInfoW) queryInfo = Entry<decltype(queryInfo)>(module, "HttpQueryInfoW");
    decltype(&::InternetCloseHandle) close = Entry<decltype(close)>(module, "InternetCloseHandle");
};

struct Crypt32Dll {
    HMODULE module = LoadSystemLibrary(L"crypt32.dll");
    decltype(&::CryptStringToBinaryA) stringToBinary = Entry<decltype(stringToBinary)>(module, "CryptStringToBinaryA");
};

}  // namespace

namespace sysdll {

DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
    auto fn = Bound<VersionDll>().infoSize;
    return fn ? fn(file, handle) : Missing<DWORD>(0);
}

BOOL GetFileVersionInfoW(LPCWSTR file, DWORD handle, DWORD size, LPVOID data) {
    auto fn = Bound<VersionDll>().info;
    return fn ? fn(file, handle, size, data) : Missing<BOOL>(FALSE);
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) {
    auto fn = Bound<VersionDll>().query;
    return fn ? fn(block, subBlock, buffer, length) : Missing<BOOL>(FALSE);
}

BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
    auto fn = Bound<UserenvDll>().create;
    return fn ? fn(environment, token, inherit) : Missing<BOOL>(FALSE);
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
    auto fn = Bound<UserenvDll>().destroy;
    return fn ? fn(environment) : Missing<BOOL>(FALSE);
}

BOOL GetUserProfileDirectoryW(HANDLE token, LPWSTR profileDir, LPDWORD size) {
    auto fn = Bound<UserenvDll>().profile;
    return fn ? fn(token, profileDir, size) : Missing<BOOL>(FALSE);
}

BOOL InternetCheckConnectionW(LPCWSTR url, DWORD flags, DWORD reserved) {
    auto fn = Bound<WininetDll>().check;
    return fn ? fn(url, flags, reserved) : Missing<BOOL>(FALSE);
}

BOOL InternetCrackUrlW(LPCWSTR url, DWORD length, DWORD flags, LPURL_COMPONENTSW parts) {
    auto fn = Bound<WininetDll>().crack;
    return fn ? fn(url, length, flags, parts) : Missing<BOOL>(FALSE);
}

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags) {
    auto fn = Bound<WininetDll>().open;
    return fn ? fn(agent, accessType, proxy, proxyBypass, flags) : Missing<HINTERNET>(nullptr);
}

BOOL InternetSetOptionW(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
    auto fn = Bound<WininetDll>().setOption;
    return fn ? fn(handle, option, buffer, length) : Missing<BOOL>(FALSE);
}

HINTERNET InternetConnectW(HINTERNET session, LPCWSTR server, INTERNET_PORT port, LPCWSTR user, LPCWSTR password,
                           DWORD service, DWORD flags, DWORD_PTR context) {
    auto fn = Bound<WininetDll>().connect;
    return fn ? fn(session, server, port, user, password, service, flags, context) : Missing<HINTERNET>(nullptr);
}

HINTERNET HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR object, LPCWSTR version, LPCWSTR referrer,
                           LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context) {
    auto fn = Bound<WininetDll>().openRequest;
    return fn ? fn(connection, verb, object, version, referrer, acceptTypes, flags, context)
              : Missing<HINTERNET>(nullptr);
}

BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength) {
    auto fn = Bound<WininetDll>().sendRequest;
    return fn ? fn(request, headers, headersLength, optional, optionalLength) : Missing<BOOL>(FALSE);
}

BOOL HttpQueryInfoW(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD length, LPDWORD index) {
    auto fn = Bound<WininetDll>().queryInfo;
    return fn ? fn(request, infoLevel, buffer, length, index) : Missing<BOOL>(FALSE);
}

BOOL InternetCloseHandle(HINTERNET handle) {
    auto fn = Bound<WininetDll>().close;
    return fn ? fn(handle) : Missing<BOOL>(FALSE);
}

BOOL CryptStringToBinaryA(LPCSTR text, DWORD length, DWORD flags, BYTE* binary, DWORD* binaryLength, DWORD* skip,
                          DWORD* usedFlags) {
    auto fn = Bound<Crypt32Dll>().stringToBinary;
    return fn ? fn(text, length, flags, binary, binaryLength, skip, usedFlags) : Missing<BOOL>(FALSE);
}

}  // namespace sysdll
