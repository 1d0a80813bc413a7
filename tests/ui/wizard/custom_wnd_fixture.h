// custom_wnd.ini and its icons as a package carries them, for the tests
// of the custom-UI description and of the custom page.
#pragma once
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "support/test_support.h"
#include "support/window_capture.h"

namespace customwnd {

// The profile functions read a UTF-16 file with its mark as Unicode, as
// the package carries it.
inline void WriteIni(const std::wstring& path, const std::wstring& text) {
    std::wstring crlf;
    for (wchar_t c : text) {
        if (c == L'\n') crlf += L'\r';
        crlf += c;
    }
    std::ofstream out(testsupport::WideToUtf8(path).c_str(), std::ios::binary);
    out.write("\xff\xfe", 2);
    out.write(reinterpret_cast<const char*>(crlf.data()), crlf.size() * sizeof(wchar_t));
}

// A 16 x 16 icon file.
inline void WriteIcon(const std::wstring& path, uint32_t colour) {
    testsupport::Capture image;
    image.width = image.height = 16;
    image.pixels.assign(256, colour);
    ASSERT_TRUE(testsupport::WritePng(path, image));
}

// A package folder's description of three components with icons for the
// first two: 100 MiB unchecked, 200 MiB checked, 300 MiB unchecked.
inline void WriteThreeComponents(const std::wstring& folder) {
    WriteIni(folder + L"\\custom_wnd.ini",
             L"[Products]\nnewitems=av,fw,sp\nname=Zeq\n"
             L"[av]\nname=杀毒\nid=11\nids=a\nbtnstate=off\non_info=实时防护已开启\noff_info=实时防护已关闭\n"
             L"size=100\nsmalllogo=av.png\n"
             L"[fw]\nname=防火墙\nid=12\nids=f\non_info=网络防火墙已开启\noff_info=网络防火墙已关闭\n"
             L"size=200\nsmalllogo=fw.png\n"
             L"[sp]\nname=加速\nid=13\nids=s\nbtnstate=off\non_info=开机加速已开启\noff_info=开机加速已关闭\n"
             L"size=300\n");
    WriteIcon(folder + L"\\av.png", 0xFFD03030);
    WriteIcon(folder + L"\\fw.png", 0xFF30A030);
}

}  // namespace customwnd
