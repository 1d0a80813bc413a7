/*
 * Saves a captured window image as a PNG in a screenshots folder beside the module's folder, its
 * name marking 64-bit or 32-bit builds.
 */
#include "host_test_support.h"

#include <cstdio>

namespace hosttest {

void Pixels::Save(const std::wstring& name) const {
    std::wstring folder = testsupport::ModuleFolder() + L"\\..\\screenshots";
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring path = folder + L"\\host-" + name + (sizeof(void*) == 8 ? L"-x86_64" : L"-i686") + L".png";
    testsupport::WritePng(path, image_);
}

}  // namespace hosttest
