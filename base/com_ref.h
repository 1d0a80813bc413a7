// Holders that release a COM interface pointer or free a BSTR when they
// leave their scope.
#pragma once
#include <windows.h>
#include <oleauto.h>

template <class T>
class CComRef {
public:
    CComRef() = default;
    ~CComRef() { Reset(); }
    CComRef(const CComRef&) = delete;
    CComRef& operator=(const CComRef&) = delete;
    T** Out() {
        Reset();
        return &p_;
    }
    // For calls that hand out an untyped pointer (CoCreateInstance).
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void Reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// Null when the text could not be allocated.
class CBstr {
public:
    explicit CBstr(const wchar_t* text) : b_(SysAllocString(text)) {}
    ~CBstr() { SysFreeString(b_); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    BSTR Get() const { return b_; }

private:
    BSTR b_;
};
