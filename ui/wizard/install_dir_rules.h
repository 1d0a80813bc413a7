// What the startup page asks of the folder rules and the pre-install
// checks. The rules themselves live with the install road; the page only
// applies their answers.
#pragma once
#include <windows.h>

#include <string>

class IMainDialog;

class IInstallDirRules {
public:
    virtual ~IInstallDirRules() = default;
    // The default install folder the page offers; empty when there is none.
    virtual std::wstring GetDefaultInstallDir() = 0;
    // The default-folder search's test of a candidate.
    virtual BOOL TestInstallDir(const std::wstring& path) = 0;
    // The quick rules: whether the install button may be enabled.
    virtual BOOL IsInstallDirUsable(const std::wstring& path) = 0;
    // The full rules; on failure *message becomes the text of the failing
    // rule (and *helpLink says whether the help link goes with it).
    virtual BOOL ValidateInstallDir(const std::wstring& path, std::wstring* message, bool* helpLink) = 0;
    // The checks when install is pressed; FALSE has shown its box, where it
    // has one, and moved the wizard to the finish page.
    virtual BOOL CheckBeforeInstall(IMainDialog* dialog) = 0;
    // The free space of the drive of path's first character, as the info
    // line shows it ("12.3 GB").
    virtual std::wstring FormatFreeSpace(const std::wstring& path) = 0;
    // More than 2048 MiB free on path's drive.
    virtual BOOL HasMoreThan2GiBFree(const std::wstring& path) = 0;
    // The drive of the folder is not an SSD while another physical disk's
    // fixed drive is one.
    virtual BOOL SuggestSsd(wchar_t driveLetter) = 0;
};
