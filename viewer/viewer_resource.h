// Resource ids of the agreement viewer.
#pragma once

#define IDR_VIEWER_THEME 101
#define IDR_VIEWER_UI 102
#define IDR_UI_ENGINE 104
#define IDI_VIEWER 106
