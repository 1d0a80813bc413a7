// Handing things to the Windows shell, and starting the programs the
// installer checked.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// Opens target (an address or a path) with the system's Explorer; always 1.
// Not elevated, through the shell; elevated, started by its path
// (CreateProcessW), so that no command of the user's own classes runs
// elevated, and that Explorer hands target to the desktop's.
int OpenWithExplorer(const wchar_t* target);

// Starts program, a full path the caller has checked and still holds open
// (so that the file that runs is the file checked), with switches after its
// quoted path on its command line and folder as its current folder. An
// elevated process starts it itself (CreateProcessW, program as the
// application name): the shell would look the "open" verb up in a class
// view that includes the user's own HKCU\Software\Classes, where any
// program of the user can put an exefile command that then runs elevated
// instead of the file checked. Otherwise the shell opens it ("open",
// ShellExecuteExW), as ever. Either way the program keeps the working folder
// while it runs (KeepWorkFolderWhileRunning; elevated, before its first
// instruction). True once the process exists; with process
// set, its handle is the caller's to close, else it is closed here.
// elevatedEnvironment names variables (name, value) set for the program
// alone when this process starts it itself; the shell starts it with ours.
using ProgramEnvironment = std::vector<std::pair<std::wstring, std::wstring>>;
bool StartCheckedProgram(const std::wstring& program, const std::wstring& switches, const std::wstring& folder,
                         HANDLE* process, const ProgramEnvironment& elevatedEnvironment = {});
