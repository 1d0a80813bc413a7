// A text with the index of its common font and its colour.
#pragma once
#include <windows.h>

#include <string>

class CStringItem {
public:
    CStringItem() = default;
    CStringItem(std::wstring text, int fontIndex, COLORREF colour)
        : text(std::move(text)), fontIndex(fontIndex), colour(colour) {}
    virtual ~CStringItem() = default;
    CStringItem(const CStringItem&) = default;
    CStringItem& operator=(const CStringItem&) = default;

    std::wstring text;
    int fontIndex = 0;  // CCommonFont's NORMAL .. HUGEBOLD
    COLORREF colour = 0;
};
