#include "string_table.h"

std::wstring LoadPlainString(UINT id) {
    const wchar_t* text = nullptr;
    int n = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    return n > 0 && text ? std::wstring(text, n) : std::wstring();
}

std::wstring LoadBrandedString(UINT id) {
    std::wstring text = LoadPlainString(id);
    std::wstring brand = LoadPlainString(1503);
    std::wstring product = LoadPlainString(167);
    if (brand.empty() || product.empty()) return text;
    for (size_t p = text.find(product); p != std::wstring::npos; p = text.find(product, p + brand.size()))
        text.replace(p, product.size(), brand);
    return text;
}
