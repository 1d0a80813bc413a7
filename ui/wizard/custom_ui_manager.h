// The custom-UI description the online package may carry (custom_wnd.ini):
// the optional components with their icons, texts, sizes and check
// states, read once per process. The component list reads it through
// ICustomItemSource.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "custom_item_source.h"
#include "image.h"
#include "string_item.h"

constexpr wchar_t kCustomWndIniName[] = L"custom_wnd.ini";

struct CustomWndItem {
    int sectionIndex = 0;  // position in the Products list, skipped sections counted
    int id = 0;
    std::wstring ids, toolids, name, onInfo, offInfo, smallLogo;
    int checkState = 1;
    int stBase = 0;
    int checkExpire = 1;
    int size = 0;  // MiB
};

struct CustomWndItemState {
    int id = 0;
    std::wstring ids;
    std::wstring unused;  // always empty
    int checkState = 1;
    int order = 0;
};

class CCustomControlWndUIManager : public ICustomItemSource {
public:
    CCustomControlWndUIManager() = default;
    virtual ~CCustomControlWndUIManager() = default;
    CCustomControlWndUIManager(const CCustomControlWndUIManager&) = delete;
    CCustomControlWndUIManager& operator=(const CCustomControlWndUIManager&) = delete;

    // Reads folder\custom_wnd.ini and the icons it names; only the first
    // call in a process does anything, whatever its outcome.
    void Init(const std::wstring& folder);
    BOOL IsLoaded() const { return loaded_; }
    void GetProductName(std::wstring* out) const { *out = productName_; }

    // ICustomItemSource
    int GetItemStateCount() override { return static_cast<int>(states_.size()); }
    int GetItemSectionIndex(int index) override { return items_[index].sectionIndex; }
    int GetItemSize(int index) override;
    CStringItem GetStringItem(int kind, int state, int index) override;
    int GetItemState(int controlId) override;
    void SetItemState(int controlId, int state) override;
    Gdiplus::GpBitmap* GetImage(int sectionIndex) override { return icons_.GetImage(sectionIndex); }

    // Enters a state for each item whose id is not yet a key (under 2400 +
    // its index), keeping the states already there; in upgrade mode only
    // numbers the order and copies the map.
    void BuildItemStates();
    int GetEntryCount() const { return static_cast<int>(strings_.size()); }
    // Walks the state maps; changes nothing.
    void CheckItemStates() const;
    void ReleaseImages() { icons_.Clear(); }

    const std::vector<CustomWndItem>& Items() const { return items_; }
    const std::vector<std::wstring>& SectionNames() const { return sectionNames_; }
    const std::map<int, CustomWndItemState>& States() const { return states_; }

#ifdef ZEQ_TEST_BUILD
    // Back to a fresh manager, Init allowed once more.
    void ResetForTest();
#endif

private:
    bool ReadProducts();
    bool ReadItems();
    bool LoadConfig();
    void BuildTextLists();
    void NumberItemOrder();
    // A text key; false when it counts as missing.
    bool ReadText(const wchar_t* section, const wchar_t* key, std::wstring* out) const;

    std::vector<std::wstring> sectionNames_;
    std::vector<std::wstring> strings_;      // nothing fills it
    std::vector<CStringItem> textEntries_;   // nothing fills it
    std::vector<CustomWndItem> items_;
    std::vector<CStringItem> nameTexts_, onTexts_, offTexts_;
    std::wstring iniPath_, folder_, productName_;
    CCommonImage icons_;
    BOOL loaded_ = FALSE;
    std::map<int, CustomWndItemState> states_;
    std::map<int, CustomWndItemState> statesCopy_;  // upgrade mode; nothing reads it
    BOOL statesEnabled_ = TRUE;
    bool initialised_ = false;
};

CCustomControlWndUIManager* GetCustomControlWndUIManager();

// The space the custom page asks for once the unchecked components (their
// sizes summed in MiB) are left out: minFree less them, minFree itself
// when that is negative or above it.
int RequiredSpaceWithout(int minFree, int uncheckedSum);

// Whether a smalllogo value may be looked up in the package folder: a plain
// file name, nothing that leaves the folder.
bool IsPlainFileName(const std::wstring& name);
