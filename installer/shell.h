// Handing things to the Windows shell.
#pragma once

// Opens target (an address or a path) with Explorer; always 1.
int OpenWithExplorer(const wchar_t* target);
