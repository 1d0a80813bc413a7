#include "custom_ui_manager.h"

#include <shlwapi.h>

#include "product.h"

namespace {

constexpr wchar_t kProductsSection[] = L"Products";
constexpr DWORD kTextBufferChars = 512;
constexpr int kFirstControlId = 2400;
constexpr int kFirstOrder = 80;
constexpr int kOrderStep = 4;

std::vector<std::wstring> SplitList(const std::wstring& list) {
    std::vector<std::wstring> pieces;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(L',', start);
        if (comma == std::wstring::npos) comma = list.size();
        if (comma > start) pieces.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return pieces;
}

bool FileExists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

CCustomControlWndUIManager* GetCustomControlWndUIManager() {
    static CCustomControlWndUIManager manager;
    return &manager;
}

int RequiredSpaceWithout(int minFree, int uncheckedSum) {
    const long long required = static_cast<long long>(minFree) - uncheckedSum;
    return (required < 0 || required > minFree) ? minFree : static_cast<int>(required);
}

bool IsPlainFileName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    // A separator, a drive or stream colon: the value would name a file
    // outside the package folder, or one on the network.
    return name.find_first_of(L"\\/:") == std::wstring::npos;
}

bool CCustomControlWndUIManager::ReadText(const wchar_t* section, const wchar_t* key, std::wstring* out) const {
    wchar_t buffer[kTextBufferChars] = {};
    // A key counts as missing on ERROR_FILE_NOT_FOUND after the read, and
    // the read need not clear an error left by an earlier call.
    SetLastError(0);
    GetPrivateProfileStringW(section, key, L"", buffer, kTextBufferChars, iniPath_.c_str());
    const DWORD error = GetLastError();
    *out = buffer;
    return !out->empty() && error != ERROR_FILE_NOT_FOUND;
}

bool CCustomControlWndUIManager::ReadProducts() {
    if (!FileExists(iniPath_)) return false;
    std::wstring list;
    if (!ReadText(kProductsSection, L"newitems", &list) && !ReadText(kProductsSection, L"items", &list)) return false;
    std::vector<std::wstring> pieces = SplitList(list);
    if (pieces.empty()) return false;
    sectionNames_.insert(sectionNames_.end(), pieces.begin(), pieces.end());
    ReadText(kProductsSection, L"name", &productName_);
    return true;
}

bool CCustomControlWndUIManager::ReadItems() {
    if (!FileExists(iniPath_)) return false;
    const wchar_t* ini = iniPath_.c_str();
    for (size_t p = 0; p < sectionNames_.size(); ++p) {
        const wchar_t* section = sectionNames_[p].c_str();
        CustomWndItem item;
        if (!ReadText(section, L"name", &item.name)) continue;
        std::wstring text;
        if (!ReadText(section, L"id", &text)) continue;
        item.id = _wtoi(text.c_str());
        if (item.id == 0) continue;
        // Anything but "off" counts as on, as a missing value does.
        item.checkState = (ReadText(section, L"btnstate", &text) && _wcsicmp(text.c_str(), L"off") == 0) ? 0 : 1;
        ReadText(section, L"on_info", &item.onInfo);
        ReadText(section, L"off_info", &item.offInfo);
        if (!ReadText(section, L"ids", &item.ids)) continue;
        ReadText(section, L"toolids", &item.toolids);
        ReadText(section, L"smalllogo", &item.smallLogo);
        item.stBase = static_cast<int>(GetPrivateProfileIntW(section, L"st_base", 0, ini));
        item.size = static_cast<int>(GetPrivateProfileIntW(section, L"size", 0, ini));
        item.checkExpire = static_cast<int>(GetPrivateProfileIntW(section, L"checkexpire", 1, ini));
        item.sectionIndex = static_cast<int>(p);
        items_.push_back(item);
    }
    return true;
}

bool CCustomControlWndUIManager::LoadConfig() {
    if (FileExists(iniPath_) && ReadProducts() && ReadItems()) loaded_ = TRUE;
    return loaded_ != FALSE;
}

void CCustomControlWndUIManager::BuildTextLists() {
    for (const CustomWndItem& item : items_) {
        nameTexts_.emplace_back(item.name, 0, RGB(0, 0, 0));
        onTexts_.emplace_back(item.onInfo, 0, RGB(255, 255, 255));
        offTexts_.emplace_back(item.offInfo, 0, RGB(255, 255, 255));
    }
}

void CCustomControlWndUIManager::Init(const std::wstring& folder) {
    if (initialised_) return;
    initialised_ = true;
    statesEnabled_ = g_Product.installed ? FALSE : TRUE;
    folder_ = folder;
    iniPath_ = folder + L"\\" + kCustomWndIniName;
    if (!LoadConfig()) return;
    BuildTextLists();
    for (const CustomWndItem& item : items_) {
        // The description is not signed: its icon names are taken only as
        // plain names inside the package folder, never as a path that could
        // reach another folder or the network.
        if (!IsPlainFileName(item.smallLogo)) continue;
        wchar_t path[MAX_PATH] = {};
        if (!PathCombineW(path, folder_.c_str(), item.smallLogo.c_str())) continue;
        if (PathFileExistsW(path)) icons_.AddImage(item.sectionIndex, path);
    }
}

int CCustomControlWndUIManager::GetItemSize(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return 0;
    return items_[index].size;
}

CStringItem CCustomControlWndUIManager::GetStringItem(int kind, int state, int index) {
    CStringItem item(L"默认文字", 0, RGB(123, 13, 13));
    auto pick = [&](const std::vector<CStringItem>& list, int i) {
        if (i >= 0 && i < static_cast<int>(list.size())) item = list[i];
    };
    switch (kind) {
        case 0: pick(nameTexts_, index); break;
        case 1: pick(state ? onTexts_ : offTexts_, index); break;
        case 2: {
            const int entry = index - 1200;
            if (entry >= 0 && entry < static_cast<int>(textEntries_.size())) item.text = textEntries_[entry].text;
            break;
        }
        default: break;
    }
    return item;
}

int CCustomControlWndUIManager::GetItemState(int controlId) {
    auto found = states_.find(controlId);
    return found == states_.end() ? 1 : found->second.checkState;
}

void CCustomControlWndUIManager::SetItemState(int controlId, int state) {
    auto found = states_.find(controlId);
    if (found != states_.end()) found->second.checkState = state;
}

void CCustomControlWndUIManager::BuildItemStates() {
    if (statesEnabled_) {
        for (size_t i = 0; i < items_.size(); ++i) {
            const CustomWndItem& item = items_[i];
            if (states_.count(item.id)) continue;
            states_.emplace(kFirstControlId + static_cast<int>(i),
                            CustomWndItemState{item.id, item.ids, std::wstring(), item.checkState, item.stBase});
        }
        NumberItemOrder();
        return;
    }
    NumberItemOrder();
    statesCopy_ = states_;
}

void CCustomControlWndUIManager::NumberItemOrder() {
    bool anyUnordered = false;
    for (const auto& entry : states_) anyUnordered = anyUnordered || entry.second.order == 0;
    if (!anyUnordered) return;
    int order = kFirstOrder;
    for (auto& entry : states_) {
        entry.second.order = order;
        order += kOrderStep;
    }
}

void CCustomControlWndUIManager::CheckItemStates() const {
    // The pre-install checks walk the states; nothing in them is judged.
    for (const auto& entry : states_) (void)entry;
    for (const auto& entry : statesCopy_) (void)entry;
}

#ifdef ZEQ_TEST_BUILD
void CCustomControlWndUIManager::ResetForTest() {
    sectionNames_.clear();
    items_.clear();
    nameTexts_.clear();
    onTexts_.clear();
    offTexts_.clear();
    iniPath_.clear();
    folder_.clear();
    productName_.clear();
    icons_.Clear();
    loaded_ = FALSE;
    states_.clear();
    statesCopy_.clear();
    statesEnabled_ = TRUE;
    initialised_ = false;
}
#endif
