// Device contexts of the paint cycle: the paint DC between BeginPaint and
// EndPaint, and a memory DC that double-buffers a rectangle of another DC
// and copies itself there when it goes.
#pragma once
#include <windows.h>

namespace wtl {

class CPaintDC {
public:
    explicit CPaintDC(HWND window) : m_hWnd(window) { m_hDC = ::BeginPaint(window, &m_ps); }
    ~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    operator HDC() const { return m_hDC; }

    HWND m_hWnd;
    HDC m_hDC;
    PAINTSTRUCT m_ps;
};

// Drawing goes to a compatible bitmap in the coordinates of the original
// DC; the destructor copies the rectangle back with SRCCOPY. m_hDC is null
// when the bitmap could not be made, and then nothing is copied.
class CMemoryDC {
public:
    CMemoryDC(HDC original, const RECT& paint) : m_hDCOriginal(original), m_rcPaint(paint) {
        m_hDC = ::CreateCompatibleDC(original);
        if (!m_hDC) return;
        m_bmp = ::CreateCompatibleBitmap(original, paint.right - paint.left, paint.bottom - paint.top);
        if (!m_bmp) {
            ::DeleteDC(m_hDC);
            m_hDC = nullptr;
            return;
        }
        m_old = ::SelectObject(m_hDC, m_bmp);
        ::SetViewportOrgEx(m_hDC, -paint.left, -paint.top, nullptr);
    }
    ~CMemoryDC() {
        if (!m_hDC) return;
        ::BitBlt(m_hDCOriginal, m_rcPaint.left, m_rcPaint.top, m_rcPaint.right - m_rcPaint.left,
                 m_rcPaint.bottom - m_rcPaint.top, m_hDC, m_rcPaint.left, m_rcPaint.top, SRCCOPY);
        ::SelectObject(m_hDC, m_old);
        ::DeleteObject(m_bmp);
        ::DeleteDC(m_hDC);
    }
    CMemoryDC(const CMemoryDC&) = delete;
    CMemoryDC& operator=(const CMemoryDC&) = delete;
    operator HDC() const { return m_hDC; }

    HDC m_hDC = nullptr;
    HDC m_hDCOriginal;
    RECT m_rcPaint;
    HBITMAP m_bmp = nullptr;
    HGDIOBJ m_old = nullptr;
};

}  // namespace wtl
