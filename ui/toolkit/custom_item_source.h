// What the component list reads and changes of the custom-UI description:
// the rows, their icons, sizes, texts and check states. The custom-UI
// manager implements it; the list holds it without owning it.
#pragma once
#include <windows.h>

#include "gdiplus_api.h"
#include "string_item.h"

class ICustomItemSource {
public:
    // The number of components with a check state (the list's rows).
    virtual int GetItemStateCount() = 0;
    // The section index of item index; it names the item's icon. The index
    // must be valid.
    virtual int GetItemSectionIndex(int index) = 0;
    // The item's size in MiB; 0 for an index out of range.
    virtual int GetItemSize(int index) = 0;
    // kind 0 the name, 1 the on text when state is not 0 and the off text
    // when it is; anything else, or an index out of range, the default item.
    virtual CStringItem GetStringItem(int kind, int state, int index) = 0;
    // Keyed by control id 2400 + item index; 1 for an id not kept.
    virtual int GetItemState(int controlId) = 0;
    virtual void SetItemState(int controlId, int state) = 0;
    // The icon of a section index; null when there is none. Owned by the
    // source.
    virtual Gdiplus::GpBitmap* GetImage(int sectionIndex) = 0;

protected:
    ~ICustomItemSource() = default;
};
