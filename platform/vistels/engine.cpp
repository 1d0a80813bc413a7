/*
 * Turns a layout document into a tree of elements inside a host window, then paints that tree and
 * translates mouse, wheel and timer messages into hover, press, scroll and animation state. A
 * caller goes from GetClassObject through a class factory to the builder, whose load_config parses
 * the layout, builds a WindowCore with its elements and subclasses the host. The theme and the
 * table of registered images are shared by all windows behind one lock; elements hold only style
 * names and image ids and look both up while drawing. A click ends in Fire, which calls the
 * element's sinks, and a sink may destroy the window, so the message path holds an extra reference
 * and tests host afterwards. The window's WM_NCDESTROY detaches the core, while references held by
 * callers can keep the core or single elements in memory longer.
 */
#include "engine.h"

#include <commctrl.h>
#include <ocidl.h>
#include <olectl.h>
#include <windowsx.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "gfx.h"
#include "model.h"
#include "package.h"
#include "text_convert.h"

using namespace vistelsUI;

namespace vistels {

namespace {

// Windows identifies a subclass by the procedure and this id together. Setting the same pair again
// would only replace the stored core pointer, so load_config detaches an earlier core before it
// attaches a new one.
constexpr UINT_PTR kSubclassId = 0x56544C53;   // one engine site per host window
constexpr const wchar_t* kSiteProp = L"vistels.site";
// Timer ids run from this base to base + 0xFFFF, the same range WM_TIMER tests. An element id of
// 0x12345 gives timer 0x56542345; pictures whose ids share the low 16 bits share one timer and
// advance together.
constexpr UINT_PTR kTimerBase = 0x56540000;    // picture animation timers, plus the cookie's low word
constexpr ULONG kStyleVScroll = 0x200000;
// SetHover and the mouse handling set these two bits, and DrawElement turns them into the style's
// state index. They share the state field with whatever bits a caller passes to set_state.
constexpr ULONG kStateHover = 4, kStatePressed = 8;
constexpr LONG kPropFrameInterval = 10005;

// ---------- engine-wide state ----------

struct RegisteredImage {
    std::wstring path;  // full path
    ImageDecl decl;
};

// The lock guards both the theme and the image table. Images are only appended, never removed or
// reordered, so an id handed out once names the same entry for the life of the process.
struct EngineState {
    CRITICAL_SECTION lock;
    Theme theme;
    std::vector<RegisteredImage> images;  // id = kFirstImageId + index
    EngineState() { InitializeCriticalSection(&lock); }
};
// Ids start above zero so that 0 can mean "no image" in the element fields. The third image
// registered gets 0x1000 + 2 = 0x1002.
constexpr LONG kFirstImageId = 0x1000;

// Created on first use and never deleted, so it can still be reached while other static objects
// are being destroyed.
EngineState& State() {
    static EngineState* s = new EngineState;
    return *s;
}

// Holds the state lock for a scope. Code under it hands out copies, because a pointer into the
// image vector or the theme can become invalid once another thread appends an image or loads a
// theme.
struct StateLock {
    StateLock() { EnterCriticalSection(&State().lock); }
    ~StateLock() { LeaveCriticalSection(&State().lock); }
};

// Mounted package content is asked first, then the disk. Only existence is tested, so a folder
// counts as known too.
bool PathKnown(const std::wstring& full) {
    if (Vfs::Get().IsMounted(full)) return true;
    return GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// GetFullPathNameW returns the size it needs when the buffer is too small, so a result of 2048 or
// more means the buffer was not filled and the path is returned unchanged. The file need not
// exist.
std::wstring FullPath(const std::wstring& p) {
    wchar_t buffer[2048];
    DWORD n = GetFullPathNameW(p.c_str(), 2048, buffer, nullptr);
    return n > 0 && n < 2048 ? std::wstring(buffer, n) : p;
}

// A layout's relative image path: against the current directory first (the
// programs make their themes folder current), then against the folder
// above the layout's own folder.
std::wstring ResolveImagePath(const std::wstring& path, const std::wstring& layoutPath) {
    std::wstring p = path;
    // Slashes are converted before the test for an absolute path, so that a share written as
    // //server/share is recognised by its two leading backslashes.
    std::replace(p.begin(), p.end(), L'/', L'\\');
    bool absolute = (p.size() > 1 && p[1] == L':') || (p.size() > 1 && p[0] == L'\\' && p[1] == L'\\');
    if (absolute) return FullPath(p);
    std::wstring current = FullPath(p);
    if (PathKnown(current)) return current;
    std::wstring dir = FullPath(layoutPath);
    for (int up = 0; up < 2; ++up) {
        size_t slash = dir.find_last_of(L'\\');
        if (slash == std::wstring::npos) break;
        dir.resize(slash);
        std::wstring candidate = FullPath(dir + L"\\" + p);
        if (PathKnown(candidate)) return candidate;
    }
    // With no match the path under the current directory is still returned, so the image gets an
    // id; DrawImageId draws nothing if the file cannot be loaded later.
    return current;
}

// Spells out the slices as text so that two declarations can be compared. The same file with
// different slices must get different ids, because the slices decide which part of the bitmap is
// drawn. The separators keep 1,23 apart from 12,3.
std::wstring SliceKey(const ImageDecl& d) {
    std::wstring k;
    for (const Slice& s : d.parts) {
        k += s.set ? L"1" : L"0";
        for (int i = 0; i < 3; ++i) k += L"," + std::to_wstring(s.xs[i]) + L"," + std::to_wstring(s.ys[i]);
        k += L";" + std::to_wstring(s.frame);
    }
    return k;
}

// Returns the id of an equal path and slice set, or appends a new entry. The path is resolved
// before the lock is taken, so no file probing happens under it; search and append share one lock,
// so two threads cannot both add the same image. The entry keeps the name it was first registered
// with.
LONG RegisterImage(const ImageDecl& decl, const std::wstring& layoutPath) {
    std::wstring full = ResolveImagePath(decl.path, layoutPath);
    std::wstring key = Vfs::Key(full), slices = SliceKey(decl);
    StateLock g;
    auto& images = State().images;
    for (size_t i = 0; i < images.size(); ++i)
        if (Vfs::Key(images[i].path) == key && SliceKey(images[i].decl) == slices) return kFirstImageId + (LONG)i;
    images.push_back(RegisteredImage{full, decl});
    return kFirstImageId + (LONG)(images.size() - 1);
}

// Copies the entry out under the lock, since a later registration may move the vector's storage.
// It returns false for 0 and for ids outside the table, leaving out untouched.
bool LookupImage(LONG id, RegisteredImage* out) {
    StateLock g;
    auto& images = State().images;
    if (id < kFirstImageId || id - kFirstImageId >= (LONG)images.size()) return false;
    *out = images[id - kFirstImageId];
    return true;
}

// The id of a layout's image reference: an "IDI_" name of the layout, or a
// path of its own.
LONG ImageRef(const LayoutDoc& doc, const std::wstring& ref, const std::wstring& layoutPath) {
    if (ref.empty()) return 0;
    if (const ImageDecl* d = doc.FindImage(ref)) return RegisterImage(*d, layoutPath);
    // A name with this prefix that the layout does not declare yields no image; otherwise it would
    // be registered as though it were a file path. The prefix is compared without regard to case.
    if (_wcsnicmp(ref.c_str(), L"IDI_", 4) == 0) return 0;
    ImageDecl d;
    d.name = ref;
    d.path = ref;
    return RegisterImage(d, layoutPath);
}

// Resolves by name on each call and returns a copy, so the caller can use the style after the lock
// is gone, and a theme loaded later shows at the next drawing.
Style ThemeStyle(Kind kind, const std::wstring& name) {
    StateLock g;
    return State().theme.Resolve(KindName(kind), name);
}

// ---------- small COM helpers ----------

template <class T>
void SafeRelease(T*& p) {
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// Objects that live as long as the module: counting is pointless.
#define VT_STATIC_UNKNOWN                                                   \
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }                 \
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

// The count starts at 1, the creator's own reference. Release keeps the new count in a local
// because the object may be gone by the time it returns.
#define VT_COUNTED_UNKNOWN                                                  \
    LONG refs_ = 1;                                                         \
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); } \
    ULONG STDMETHODCALLTYPE Release() override {                            \
        LONG r = InterlockedDecrement(&refs_);                              \
        if (r == 0) delete this;                                            \
        return r;                                                           \
    }

// The caller casts to the wanted interface first: out is untyped, so the pointer stored must
// already be that interface's own. The QueryInterface methods test out for null before coming
// here, as this function writes through it.
template <class I>
HRESULT Hand(I* p, void** out) {
    p->AddRef();
    *out = p;
    return S_OK;
}

class WindowCore;
class Element;

// ---------- elements ----------

class Element : public ISimpleExtend, public IConnectionPointContainer, public Icontainer {
public:
    virtual Isite* Site() = 0;  // the element's identity: the pointer the programs compare
    // Gives back the one reference held on each sink and each child. Children are released rather
    // than deleted because a caller may hold references of its own to them.
    virtual ~Element() {
        for (auto& s : sinks) s.second->Release();
        for (Element* c : children) c->SiteRelease();
    }
    // The count lives in ElementOf, and Element reaches IUnknown through more than one base, so
    // references are taken by way of the one Site pointer.
    void SiteAddRef() { Site()->AddRef(); }
    void SiteRelease() { Site()->Release(); }

    Kind kind = Kind::Panel;
    LONG id = 0;
    // Device pixels in the host's client coordinates, not relative to the parent: hit testing and
    // drawing compare one point or clip with parent and child alike.
    RECT bound{};
    ULONG style = 0, controlStyle = 0, state = 0;
    std::wstring theme, text, imageName;
    LONG imageId = 0, bkImageId = 0, foreImageId = 0, lightImageId = 0;
    int minValue = 0, maxValue = 100, value = 0;
    int frameCount = 0, frameIndex = 0;
    std::map<LONG, LONG> ints;
    HCURSOR cursor = nullptr;
    // The text element's view.
    RECT inset{};          // in twips
    std::wstring textStyle;  // set_theme's style; empty: the layout's
    int scroll = 0;
    std::vector<Line> lines;
    // lines is a cache that holds for this width only. The initial -1 equals no real width, and
    // wrapValid is cleared whenever the text, the insets or the scroll bar style changes.
    int wrappedWidth = -1, lineHeight = 16;
    bool wrapValid = false;

    Element* parent = nullptr;
    std::vector<Element*> children;  // counted
    WindowCore* core = nullptr;      // null once the window is gone
    // Each entry owns one reference to its sink, dropped by Unadvise or by the destructor.
    std::vector<std::pair<DWORD, IDispatch*>> sinks;
    // Cookies start at 1 because Advise reports 0 when it fails to connect.
    DWORD nextCookie = 1;

    bool OwnVisible() const { return (style & kStyleVisible) != 0; }
    // An element is shown only if it and its ancestors are all visible. Drawing and hit testing
    // descend from the top and stop at a hidden parent, so OwnVisible is enough for them.
    bool Shown() const {
        for (const Element* e = this; e; e = e->parent)
            if (!e->OwnVisible()) return false;
        return true;
    }
    // Disabling a panel disables everything inside it without touching the children's own style
    // bits, so enabling it again restores each child's earlier condition.
    bool Enabled() const {
        for (const Element* e = this; e; e = e->parent)
            if (e->style & kStyleDisabled) return false;
        return true;
    }
    const Style StyleNow() const {
        return ThemeStyle(kind, kind == Kind::Text && !textStyle.empty() ? textStyle : theme);
    }

    HRESULT SetCommonStyle(ULONG add, ULONG remove);
    HRESULT SetState(ULONG add, ULONG remove, LONG repaint);
    HRESULT Repaint(LONG erase);
    HRESULT Find(LONG cookie, LONG recursive, Isite** out);

    // ISimpleExtend
    HRESULT STDMETHODCALLTYPE SetIntegerValue(LONG property, LONG v) override;
    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** e) override {
        if (e) *e = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** cp) override;
    // Icontainer: a panel holds elements too.
    HRESULT STDMETHODCALLTYPE item_by_cookie(LONG cookie, LONG recursive, Isite** out) override {
        return Find(cookie, recursive, out);
    }
    HRESULT STDMETHODCALLTYPE update_layout() override;

    // Answers for the interfaces all kinds share; the kind's own interface and IUnknown are
    // settled before this in ElementOf. Icontainer is given out by panels alone, though every
    // element has the base, and a failed query clears out as COM requires.
    HRESULT QueryCommon(REFIID iid, void** out) {
        if (IsEqualIID(iid, IID_ISimpleExtend)) return Hand(static_cast<ISimpleExtend*>(this), out);
        if (IsEqualIID(iid, IID_IConnectionPointContainer)) return Hand(static_cast<IConnectionPointContainer*>(this), out);
        if (IsEqualIID(iid, IID_Icontainer) && kind == Kind::Panel) return Hand(static_cast<Icontainer*>(this), out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
};

// The kind's interface first, so that the element's Isite, IDispatch and
// IUnknown are one pointer.
template <class I>
class ElementOf : public I, public Element {
public:
    // The cast passes through the kind's interface, so each call gives the same address and
    // callers can compare elements by pointer.
    Isite* Site() override { return static_cast<I*>(this); }
    LONG refs_ = 1;
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG r = InterlockedDecrement(&refs_);
        if (r == 0) delete this;
        return r;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, IID_Isite) ||
            IsEqualIID(iid, KindIid()))
            return Hand(static_cast<I*>(this), out);
        return QueryCommon(iid, out);
    }
    virtual const IID& KindIid() const = 0;
    // IDispatch: elements travel as VT_DISPATCH but are not scripted.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
        if (t) *t = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    // Isite
    HRESULT STDMETHODCALLTYPE set_common_style(ULONG add, ULONG remove) override { return SetCommonStyle(add, remove); }
    HRESULT STDMETHODCALLTYPE set_state(ULONG add, ULONG remove, LONG repaint) override {
        return SetState(add, remove, repaint);
    }
    HRESULT STDMETHODCALLTYPE repaint(LONG erase) override { return Repaint(erase); }
};

class PanelElement : public ElementOf<Ipanel_site> {
    const IID& KindIid() const override { return IID_Ipanel_site; }
};

class StaticElement : public ElementOf<Istatic_site> {
    const IID& KindIid() const override { return IID_Istatic_site; }
    HRESULT STDMETHODCALLTYPE set_text(const wchar_t* t) override {
        text = t ? t : L"";
        return Repaint(1);
    }
};

class ButtonElement : public ElementOf<Ibutton_site> {
    const IID& KindIid() const override { return IID_Ibutton_site; }
    HRESULT STDMETHODCALLTYPE set_text(const wchar_t* t) override {
        text = t ? t : L"";
        return Repaint(1);
    }
};

class PictureElement : public ElementOf<Ipicture_site> {
    const IID& KindIid() const override { return IID_Ipicture_site; }
    HRESULT STDMETHODCALLTYPE load_image_by_id(LONG image) override {
        RegisteredImage found;
        if (!LookupImage(image, &found)) return E_INVALIDARG;  // the old image stays
        imageId = image;
        imageName = found.decl.name;
        // The animation restarts at the first frame of the new image. frameCount keeps the
        // layout's value, so the new image is split into as many frames as the old one.
        frameIndex = 0;
        return Repaint(1);
    }
    // Only the handle is stored, and nothing here destroys it. It shows at the next WM_SETCURSOR
    // that arrives while the picture is the hovered element.
    HRESULT STDMETHODCALLTYPE set_cursor(HCURSOR c) override {
        cursor = c;
        return S_OK;
    }
};

class ProgressElement : public ElementOf<Iprogress_site> {
    const IID& KindIid() const override { return IID_Iprogress_site; }
    HRESULT STDMETHODCALLTYPE set_value(LONG v) override {
        // Clamps to the layout's range: with 0 to 100, a value of 150 becomes 100 and -5 becomes
        // 0.
        value = (int)std::min<LONG>(std::max<LONG>(v, minValue), maxValue);
        return Repaint(1);
    }
};

class TextElement : public ElementOf<Itext_site> {
    const IID& KindIid() const override { return IID_Itext_site; }
    HRESULT STDMETHODCALLTYPE get_view_inset(RECT* r) override {
        if (!r) return E_POINTER;
        *r = inset;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE set_view_inset(const RECT* r) override;
    HRESULT STDMETHODCALLTYPE set_theme(IUnknown* theme) override;
    HRESULT STDMETHODCALLTYPE set_text(const wchar_t* t) override {
        text = t ? t : L"";
        // New text starts at its top, and the cached lines must be dropped because they index into
        // the old string.
        scroll = 0;
        wrapValid = false;
        return Repaint(1);
    }
};

// A text theme made by the theme manager: a style of the "text" kind.
class TextTheme final : public Itext_theme {
public:
    explicit TextTheme(std::wstring s) : style(std::move(s)) {}
    std::wstring style;
    VT_COUNTED_UNKNOWN
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Itext_theme)) return Hand(this, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
};

// The connection point of an element's Isite_events.
class ConnectionPoint final : public IConnectionPoint {
public:
    // The point holds its element, so element_ stays valid for as long as a caller keeps the
    // point, even after the window has let go of the element.
    explicit ConnectionPoint(Element* e) : element_(e) { element_->SiteAddRef(); }
    ~ConnectionPoint() { element_->SiteRelease(); }
    VT_COUNTED_UNKNOWN
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) return Hand(this, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        if (!iid) return E_POINTER;
        *iid = DIID_Isite_events;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** c) override {
        return Hand(static_cast<IConnectionPointContainer*>(element_), reinterpret_cast<void**>(c));
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
        if (!sink || !cookie) return E_POINTER;
        *cookie = 0;
        IDispatch* d = nullptr;
        // A sink that does not know the event interface is accepted if it offers IDispatch. The
        // reference gained by the successful query is the one kept in sinks, so no further AddRef
        // is needed.
        if (FAILED(sink->QueryInterface(DIID_Isite_events, reinterpret_cast<void**>(&d))) || !d)
            if (FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))) || !d)
                return CONNECT_E_CANNOTCONNECT;
        *cookie = element_->nextCookie++;
        element_->sinks.emplace_back(*cookie, d);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        auto& s = element_->sinks;
        for (auto it = s.begin(); it != s.end(); ++it)
            if (it->first == cookie) {
                IDispatch* d = it->second;
                // The entry is removed before the release, because releasing may run the sink's
                // own code, which could come back and change this list while the iterator is still
                // in use.
                s.erase(it);
                d->Release();
                return S_OK;
            }
        return CONNECT_E_NOCONNECTION;
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** e) override {
        if (e) *e = nullptr;
        return E_NOTIMPL;
    }

private:
    Element* element_;
};

// Makes a new point for each call and gives its creation reference to the caller. The connections
// live in the element, so a cookie from one point can be closed through another.
HRESULT Element::FindConnectionPoint(REFIID iid, IConnectionPoint** cp) {
    if (!cp) return E_POINTER;
    *cp = nullptr;
    if (!IsEqualIID(iid, DIID_Isite_events)) return CONNECT_E_NOCONNECTION;
    *cp = new ConnectionPoint(this);
    return S_OK;
}

Element* MakeElement(Kind k) {
    Element* e;
    switch (k) {
        case Kind::Static: e = new StaticElement; break;
        case Kind::Button: e = new ButtonElement; break;
        case Kind::Picture: e = new PictureElement; break;
        case Kind::Progress: e = new ProgressElement; break;
        case Kind::Text: e = new TextElement; break;
        default: e = new PanelElement; break;
    }
    // A nested element declared with the window kind becomes a panel; the default branch above
    // makes the matching object.
    e->kind = k == Kind::Window ? Kind::Panel : k;
    return e;
}

// Depth-first in layout order.
template <class F>
void Walk(const std::vector<Element*>& list, F f) {
    // The callback runs on a parent before its children and must not change the lists, since they
    // are being iterated.
    for (Element* e : list) {
        f(e);
        Walk(e->children, f);
    }
}

Element* FindIn(const std::vector<Element*>& list, LONG cookie, bool recursive) {
    // A whole level is searched before any of its children, so a match at this level wins over a
    // deeper one under an earlier sibling. Among equal ids on one level, the first in layout order
    // wins.
    for (Element* e : list)
        if (e->id == cookie) return e;
    if (recursive)
        for (Element* e : list)
            if (Element* f = FindIn(e->children, cookie, true)) return f;
    return nullptr;
}

HRESULT FindResult(Element* e, Isite** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Not found is S_FALSE, which SUCCEEDED treats as success, so a caller has to test the
    // returned pointer or compare with S_OK.
    if (!e) return S_FALSE;
    *out = e->Site();
    (*out)->AddRef();
    return S_OK;
}

HRESULT Element::Find(LONG cookie, LONG recursive, Isite** out) { return FindResult(FindIn(children, cookie, recursive != 0), out); }

// ---------- the window ----------

class WindowCore final : public Iwindow_site, public Icontainer {
public:
    VT_COUNTED_UNKNOWN
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Iwindow_site)) return Hand(static_cast<Iwindow_site*>(this), out);
        if (IsEqualIID(iid, IID_Icontainer)) return Hand(static_cast<Icontainer*>(this), out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE get_root_container(Icontainer** root) override {
        // The root container is the core itself, so a caller that holds it keeps the core in
        // memory.
        return Hand(static_cast<Icontainer*>(this), reinterpret_cast<void**>(root));
    }
    HRESULT STDMETHODCALLTYPE draw_non_client(LONG mode) override;
    HRESULT STDMETHODCALLTYPE item_by_cookie(LONG cookie, LONG recursive, Isite** out) override {
        return FindResult(FindIn(children, cookie, recursive != 0), out);
    }
    HRESULT STDMETHODCALLTYPE update_layout() override {
        // Bounds are left as they were; only the wrapped lines are discarded, and the next Measure
        // rebuilds them.
        Walk(children, [](Element* e) { e->wrapValid = false; });
        Invalidate(nullptr);
        return S_OK;
    }

    ~WindowCore() {
        // Every core pointer is cleared before anything is released: an element that a caller
        // still holds survives this loop, and its later repaints must find null instead of a
        // destroyed window.
        Walk(children, [](Element* e) { e->core = nullptr; });
        for (Element* e : children) {
            e->parent = nullptr;
            e->SiteRelease();
        }
    }

    bool Build(const LayoutDoc& doc, const std::wstring& layoutPath);
    void Attach(HWND h);
    void Detach();
    void SizeToLayout();
    void Invalidate(const RECT* r) {
        // No erase is asked for, because Paint covers the full client area from its own bitmap.
        if (host) InvalidateRect(host, r, FALSE);
    }
    void Paint(HDC dc, const RECT& area);
    LRESULT Handle(HWND h, UINT msg, WPARAM wp, LPARAM lp, bool* handled);
    // These three are plain pointers without a reference. An element that is hidden or disabled
    // must leave them, or later mouse messages would go on acting on it.
    void Forget(Element* e) {
        if (hover == e) hover = nullptr;
        if (pressed == e) pressed = nullptr;
        if (dragText == e) dragText = nullptr;
    }
#ifdef ZEQ_TEST_BUILD
    std::string Dump() const;
#endif

    // Null before Attach and after Detach; Fire and SubclassProc read it to learn whether the
    // window survived a callback.
    HWND host = nullptr;
    // The window's own declaration, in unscaled layout units. Build removes its children because
    // the element tree takes their place.
    ElementDecl window;
    // Kept after building because DrawText resolves the scroll bar's thumb image by name while
    // painting.
    LayoutDoc doc;
    std::wstring layoutPath;
    std::vector<Element*> children;
    LONG ncMode = 0;
    Element* hover = nullptr;
    Element* pressed = nullptr;
    Element* dragText = nullptr;
    int dragStartY = 0, dragStartScroll = 0;
    // True while a WM_MOUSELEAVE request is pending, so that one is not made on each mouse move.
    bool tracking = false;

private:
    Element* HitTest(POINT pt) const;
    void DrawElement(HDC dc, Element* e, const RECT& clip);
    void DrawText(HDC dc, Element* e, const Style& st);
    void Fire(Element* e);
    void SetHover(Element* e);
    bool InCaption(POINT pt) const;
};

static LRESULT CALLBACK SubclassProc(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data);

HRESULT Element::SetCommonStyle(ULONG add, ULONG remove) {
    ULONG before = style;
    // Removal comes first, so a bit given in both add and remove ends up set. SetState follows the
    // same order.
    style = (style & ~remove) | add;
    if (core && !(Shown() && Enabled())) {
        // A hidden or disabled element drops what the mouse gave it,
        // and so do the elements inside it.
        Walk(std::vector<Element*>{this}, [this](Element* x) {
            x->state &= ~(kStateHover | kStatePressed);
            core->Forget(x);
        });
    }
    // The scroll bar takes width from the text, so switching it on or off makes the cached line
    // breaks wrong.
    if (kind == Kind::Text && ((before ^ style) & kStyleVScroll)) wrapValid = false;
    if (core && before != style) core->Invalidate(&bound);
    return S_OK;
}

HRESULT Element::SetState(ULONG add, ULONG remove, LONG repaintNow) {
    state = (state & ~remove) | add;
    if (repaintNow) Repaint(0);
    return S_OK;
}

HRESULT Element::Repaint(LONG) {
    if (core) core->Invalidate(&bound);
    return S_OK;
}

HRESULT Element::update_layout() {
    Walk(std::vector<Element*>{this}, [](Element* e) { e->wrapValid = false; });
    return Repaint(1);
}

HRESULT Element::SetIntegerValue(LONG property, LONG v) {
    // The value is stored whatever the property is. Only the frame interval acts at once, and only
    // for a picture that is in a live window.
    ints[property] = v;
    if (property == kPropFrameInterval && kind == Kind::Picture && core && core->host) {
        UINT_PTR timer = kTimerBase + (id & 0xFFFF);
        // Setting a running timer again just changes its interval. Zero, a negative interval or a
        // picture with a single frame stops the timer.
        if (v > 0 && frameCount > 1)
            SetTimer(core->host, timer, (UINT)v, nullptr);
        else
            KillTimer(core->host, timer);
    }
    return S_OK;
}

HRESULT TextElement::set_view_inset(const RECT* r) {
    if (!r) return E_POINTER;
    // Negative insets are refused, so the text view cannot grow past the element's inner box. The
    // stored values stay in twips until Measure converts them.
    if (r->left < 0 || r->top < 0 || r->right < 0 || r->bottom < 0) return E_INVALIDARG;
    inset = *r;
    wrapValid = false;
    return Repaint(1);
}

HRESULT TextElement::set_theme(IUnknown* t) {
    Itext_theme* theme = nullptr;
    if (!t || FAILED(t->QueryInterface(IID_Itext_theme, reinterpret_cast<void**>(&theme))) || !theme)
        return E_INVALIDARG;
    // Only our own theme objects come back here.
    textStyle = static_cast<TextTheme*>(theme)->style;
    theme->Release();
    wrapValid = false;
    return Repaint(1);
}

// Builds one element and, by recursion, everything below it. The reference each new element is
// born with passes to its parent's children list, or to the core's list for a top element.
Element* BuildElement(const ElementDecl& d, const LayoutDoc& doc, const std::wstring& layoutPath, Element* parent,
                      WindowCore* core) {
    Element* e = MakeElement(d.kind);
    e->id = d.id;
    // Scaling happens once, here, and no parent offset is added, since layout bounds already refer
    // to the window. Changing the DPI flag later does not move elements that exist.
    e->bound = RECT{ScaleForDpi(d.bound.left), ScaleForDpi(d.bound.top), ScaleForDpi(d.bound.right),
                    ScaleForDpi(d.bound.bottom)};
    e->style = d.style;
    e->controlStyle = d.controlStyle;
    e->theme = d.theme;
    e->text = d.title;
    e->imageName = d.image;
    // This only yields ids; the bitmap is loaded when the element is drawn. A reference that is
    // empty or names an undeclared IDI_ image gives 0, which the drawing code skips.
    e->imageId = ImageRef(doc, d.image, layoutPath);
    e->bkImageId = ImageRef(doc, d.bkImage, layoutPath);
    e->foreImageId = ImageRef(doc, d.foreImage, layoutPath);
    e->lightImageId = ImageRef(doc, d.lightImage, layoutPath);
    e->minValue = d.minValue;
    e->maxValue = d.maxValue;
    e->value = d.value;
    e->frameCount = d.frameCount;
    e->parent = parent;
    e->core = core;
    for (const ElementDecl& c : d.children) e->children.push_back(BuildElement(c, doc, layoutPath, e, core));
    return e;
}

bool WindowCore::Build(const LayoutDoc& d, const std::wstring& path) {
    doc = d;
    layoutPath = path;
    window = d.window;
    window.children.clear();
    for (const ElementDecl& c : d.window.children) children.push_back(BuildElement(c, doc, path, nullptr, this));
    return true;
}

void WindowCore::Attach(HWND h) {
    // host is set before the subclass goes in, because SizeToLayout makes Windows send messages
    // back through SubclassProc, which compares host with the window to decide whether to pass
    // them on.
    host = h;
    AddRef();  // the subclass's reference, dropped when the window goes
    SetWindowSubclass(h, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    SetPropW(h, kSiteProp, this);
    SizeToLayout();
    Invalidate(nullptr);
}

void WindowCore::Detach() {
    // A second call finds host null and returns, so the subclass's reference is dropped once only,
    // whether a reload or WM_NCDESTROY comes first.
    if (!host) return;
    HWND h = host;
    RemoveWindowSubclass(h, SubclassProc, kSubclassId);
    RemovePropW(h, kSiteProp);
    // The timers belong to the window, which may live on with a new layout, so they have to be
    // stopped here. KillTimer merely fails for ids that have none.
    Walk(children, [h](Element* e) { KillTimer(h, kTimerBase + (e->id & 0xFFFF)); });
    host = nullptr;
    hover = pressed = dragText = nullptr;
    // This may delete the object, so it has to stay the last statement, and a caller needs its own
    // reference to use the core afterwards.
    Release();
}

void WindowCore::SizeToLayout() {
    if (!host) return;
    RECT wr{}, cr{};
    GetWindowRect(host, &wr);
    GetClientRect(host, &cr);
    // The frame is the difference between window and client size. A window of 816x639 with a
    // client of 800x600 has a 16x39 frame, so a 400x300 layout at no scaling gives a window of
    // 416x339.
    int frameW = (wr.right - wr.left) - (cr.right - cr.left), frameH = (wr.bottom - wr.top) - (cr.bottom - cr.top);
    int w = ScaleForDpi(window.bound.right - window.bound.left) + frameW;
    int hgt = ScaleForDpi(window.bound.bottom - window.bound.top) + frameH;
    SetWindowPos(host, nullptr, 0, 0, w, hgt, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HRESULT WindowCore::draw_non_client(LONG mode) {
    if (mode != 0 && mode != kDrawNonClientByEngine) return E_INVALIDARG;
    ncMode = mode;
    if (host) {
        // The frame change makes Windows send WM_NCCALCSIZE, which applies the new ncMode. It must
        // precede SizeToLayout, which measures the frame: with the engine drawing, the client
        // fills the window and the frame is 0.
        SetWindowPos(host, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        SizeToLayout();
        Invalidate(nullptr);
    }
    return S_OK;
}

Element* HitIn(const std::vector<Element*>& list, POINT pt) {
    // Later siblings are drawn on top, so the search runs backwards to meet the topmost first.
    // Children are tried only inside their parent's bound, matching the clipping in DrawElement.
    // Disabled elements are still returned, and callers test Enabled.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        Element* e = *it;
        if (!e->OwnVisible() || !PtInRect(&e->bound, pt)) continue;
        if (Element* c = HitIn(e->children, pt)) return c;
        return e;
    }
    return nullptr;
}

Element* WindowCore::HitTest(POINT pt) const { return HitIn(children, pt); }

bool WindowCore::InCaption(POINT pt) const {
    int caption = ThemeStyle(Kind::Window, window.theme).captionHeight;
    if (pt.y < 0 || pt.y >= caption) return false;
    Element* e = HitTest(pt);
    // Panels, pictures and bare background in the caption strip move the window. Other kinds, such
    // as a button placed there, stay client area and receive clicks.
    return !e || e->kind == Kind::Panel || e->kind == Kind::Picture;
}

void WindowCore::SetHover(Element* e) {
    // Without this return, each mouse move over one element would repaint it.
    if (e == hover) return;
    if (hover) {
        hover->state &= ~kStateHover;
        hover->Repaint(0);
    }
    hover = e;
    if (hover) {
        hover->state |= kStateHover;
        hover->Repaint(0);
    }
}

void WindowCore::Fire(Element* e) {
    // The sinks are copied with a reference each, because a handler may connect or disconnect
    // sinks while the loop runs. The element and the core are held too, as a handler may release
    // both.
    std::vector<IDispatch*> sinks;
    for (auto& s : e->sinks) {
        s.second->AddRef();
        sinks.push_back(s.second);
    }
    e->SiteAddRef();
    AddRef();
    for (IDispatch* s : sinks) {
        if (!host) break;  // a sink closed the window
        LONG answer = 0;
        // The event carries the low 16 bits of the id with notification code 0, in WM_COMMAND
        // form: an id of 0x10064 arrives as 0x64. The sink's answer is not used.
        FireOnEvent(s, WM_COMMAND, MAKEWPARAM(e->id & 0xFFFF, 0), 0, e->Site(), &answer);
    }
    for (IDispatch* s : sinks) s->Release();
    // The core may be destroyed by this call, so only the local e is touched after it.
    Release();
    e->SiteRelease();
}

// ----- scroll bar of a text element -----

struct TextGeometry {
    RECT view{};    // where the lines go
    RECT bar{};     // the scroll bar, empty when none
    RECT thumb{};
    // content is the height of all wrapped lines in pixels; maxScroll is the part of it that does
    // not fit the view, never below 0.
    int content = 0, maxScroll = 0;
};

// The scroll bar style a text style names; none: the scroll bars' default.
Style ScrollStyle(const Style& text) {
    // Find returns a pointer into the shared theme, so the lock must last until the style has been
    // copied into the return value.
    StateLock lock;
    const Style* s = State().theme.Find(L"scrollbar", text.scrollStyle.empty() ? L"default" : text.scrollStyle);
    return s ? *s : Style();
}

// A twip is 1/1440 inch, so at 96 pixels per inch 15 twips make one pixel and an inset of 150
// becomes 10. MulDiv rounds to the nearest pixel.
int TwipsToPixels(LONG t) { return (int)MulDiv(t, 96, 1440); }

// Computes the text view, scroll bar and thumb, and also refreshes the element's line height,
// wrapped lines and clamped scroll position. Painting, dragging and hit testing all take their
// geometry from here, so they agree on where the thumb is.
TextGeometry Measure(Element* e, const Style& st) {
    TextGeometry g;
    RECT inner = e->bound;
    InflateRect(&inner, -st.borderWidth, -st.borderWidth);
    Style bar = ScrollStyle(st);
    int barWidth = bar.trackSize > 0 ? bar.trackSize : 12;
    auto viewOf = [&](bool withBar) {
        RECT v = inner;
        if (withBar) v.right -= barWidth;
        v.left += TwipsToPixels(e->inset.left);
        v.top += TwipsToPixels(e->inset.top);
        v.right -= TwipsToPixels(e->inset.right);
        v.bottom -= TwipsToPixels(e->inset.bottom);
        // Insets larger than the box give an empty view instead of one with negative width or
        // height.
        if (v.right < v.left) v.right = v.left;
        if (v.bottom < v.top) v.bottom = v.top;
        return v;
    };
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetFont(st.fontFaces, st.fontSize, st.bold, st.underline));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    e->lineHeight = std::max<int>(1, tm.tmHeight + tm.tmExternalLeading);
    bool withBar = (e->style & kStyleVScroll) != 0;
    g.view = viewOf(withBar);
    int width = g.view.right - g.view.left;
    // Wrapping is the costly part, so it runs only when the text was marked stale or the available
    // width changed.
    if (!e->wrapValid || e->wrappedWidth != width) {
        e->lines = WrapText(dc, e->text, width);
        e->wrappedWidth = width;
        e->wrapValid = true;
    }
    g.content = (int)e->lines.size() * e->lineHeight;
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    int viewH = g.view.bottom - g.view.top;
    // Fifty lines of 16 pixels make 800; in a view of 300 the scroll can reach 500. Clamping on
    // each call also pulls the position back when the text gets shorter or the view taller.
    g.maxScroll = std::max(0, g.content - viewH);
    e->scroll = std::min(std::max(e->scroll, 0), g.maxScroll);
    if (withBar) {
        g.bar = RECT{inner.right - barWidth, inner.top, inner.right, inner.bottom};
        int trackH = g.bar.bottom - g.bar.top;
        if (g.maxScroll > 0 && trackH > 0) {
            // The thumb's share of the track is the view's share of the content: a 300 track, 300
            // view and 800 content give 112. It is at least 16 pixels so it can be grabbed, but no
            // longer than the track. The wide product avoids int overflow on long texts.
            int thumbH = std::max(16, (int)((long long)trackH * viewH / std::max(1, g.content)));
            thumbH = std::min(thumbH, trackH);
            // The thumb travels over the track less its own length. With a thumb of 112 on 300 and
            // a scroll of 250 out of 500, it starts 188 * 250 / 500 = 94 pixels down.
            int top = g.bar.top + (int)((long long)(trackH - thumbH) * e->scroll / g.maxScroll);
            g.thumb = RECT{g.bar.left + 1, top, g.bar.right - 1, top + thumbH};
        }
    }
    return g;
}

// The sum may go out of range for a moment; Measure brings it back. Dragging calls this with a
// delta of 0 just to clamp and repaint.
void ScrollBy(Element* e, int delta) {
    Style st = e->StyleNow();
    e->scroll += delta;
    Measure(e, st);  // clamps
    e->Repaint(0);
}

// ----- painting -----

void DrawImageId(HDC dc, LONG id, int state, int frameCount, int frameIndex, const RECT& r, bool autoFrames) {
    RegisteredImage img;
    // An unknown id or a file that does not load draws nothing, leaving whatever was painted
    // underneath.
    if (!LookupImage(id, &img)) return;
    auto bmp = LoadImageFile(img.path);
    if (!bmp) return;
    int frames = frameCount;
    bool hasSlices = img.decl.parts[0].set;
    // A button's strip holds its four states side by side when it is at
    // least four times as wide as the button.
    if (!hasSlices && frames <= 0 && autoFrames && bmp->width >= 4 * (r.right - r.left)) frames = 4;
    // Declared slices take precedence over strips. With automatic frames, a strip of four is
    // indexed by state: a 320 pixel strip on an 80 pixel button shows its second quarter when
    // hovered. Otherwise the animation's frame index is used.
    int index = hasSlices ? 0 : (frames == 4 && autoFrames ? state : frameIndex);
    Frame f = PickFrame(*bmp, &img.decl, state, frames, index);
    DrawFrame(dc, *bmp, f, r);
}

// Tries the state's own caption colour, then the normal caption, then the font colour, then the
// fallback. The disabled state, 3, skips the normal caption, so a disabled element without its own
// colour does not look like an enabled one.
uint32_t TextColour(const Style& st, int stateIndex, uint32_t fallback) {
    if (st.caption[stateIndex].set) return st.caption[stateIndex].argb;
    if (st.caption[0].set && stateIndex != 3) return st.caption[0].argb;
    return st.font.set ? st.font.argb : fallback;
}

void DrawLines(HDC dc, const std::wstring& text, const std::vector<Line>& lines, const RECT& box, int lineHeight,
               int firstY, UINT align) {
    for (size_t i = 0; i < lines.size(); ++i) {
        int y = firstY + (int)i * lineHeight;
        // Lines wholly above the box are skipped, and since y only grows, the first line below it
        // ends the loop. Lines cut by an edge are still drawn and clipped to the box.
        if (y + lineHeight < box.top) continue;
        if (y > box.bottom) break;
        const Line& l = lines[i];
        int x = box.left;
        // Bit 1 centres and bit 2 aligns right; with both set, centring wins. The width is
        // measured only when one of them is set, as left alignment does not need it.
        if (align & 3) {
            SIZE sz{};
            GetTextExtentPoint32W(dc, text.c_str() + l.start, (int)l.length, &sz);
            x = (align & 1) ? box.left + ((box.right - box.left) - sz.cx) / 2 : box.right - sz.cx;
        }
        ExtTextOutW(dc, x, y, ETO_CLIPPED, &box, text.c_str() + l.start, (UINT)l.length, nullptr);
    }
}

void WindowCore::DrawText(HDC dc, Element* e, const Style& st) {
    TextGeometry g = Measure(e, st);
    HGDIOBJ old = SelectObject(dc, GetFont(st.fontFaces, st.fontSize, st.bold, st.underline));
    SetTextColor(dc, ToColorRef(st.font.set ? st.font.argb : 0x333333));
    // Subtracting the scroll moves the first line above the view, so a scroll of 48 with 16 pixel
    // lines puts the fourth line at the top.
    DrawLines(dc, e->text, e->lines, g.view, e->lineHeight, g.view.top - e->scroll, 0);
    SelectObject(dc, old);
    if (g.bar.right > g.bar.left) {
        Style bar = ScrollStyle(st);
        FillColour(dc, g.bar, bar.track.set ? bar.track.argb : 0xFFF0F0F0);
        if (g.thumb.bottom > g.thumb.top) {
            // Resolving the name on each paint does not grow the image table, because
            // RegisterImage returns the existing id for the same file and slices.
            LONG thumbId = bar.thumbImage.empty() ? 0 : ImageRef(doc, bar.thumbImage, layoutPath);
            int st8 = dragText == e ? 2 : (e->state & kStateHover ? 1 : 0);
            RegisteredImage img;
            if (thumbId && LookupImage(thumbId, &img) && LoadImageFile(img.path))
                DrawImageId(dc, thumbId, st8, 0, 0, g.thumb, false);
            else
                FillColour(dc, g.thumb, bar.thumb.set ? bar.thumb.argb : 0xFFC0C0C0);
        }
    }
}

void WindowCore::DrawElement(HDC dc, Element* e, const RECT& parentClip) {
    if (!e->OwnVisible()) return;
    RECT clip;
    // Nothing of this element is visible, and children are clipped to their parent, so the whole
    // branch can be skipped.
    if (!IntersectRect(&clip, &parentClip, &e->bound)) return;
    // Saves the clip region along with the rest of the DC; RestoreDC at the end removes this
    // element's clip before the next sibling is drawn.
    int saved = SaveDC(dc);
    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    Style st = e->StyleNow();
    const RECT& r = e->bound;
    // Disabled wins over pressed, and pressed over hovered. The index, 0 to 3, selects both the
    // caption colour and the image state.
    int stateIndex = !e->Enabled() ? 3 : (e->state & kStatePressed) ? 2 : (e->state & kStateHover) ? 1 : 0;
    if (st.canvas.set) FillColour(dc, r, st.canvas.argb);
    // A progress bar is left out because its own case draws the background image, directly beneath
    // the filled part.
    if (e->kind != Kind::Progress && e->bkImageId) DrawImageId(dc, e->bkImageId, 0, 0, 0, r, false);
    switch (e->kind) {
        case Kind::Panel:
            if (e->imageId) DrawImageId(dc, e->imageId, 0, 0, 0, r, false);
            break;
        case Kind::Picture:
            if (e->imageId) DrawImageId(dc, e->imageId, 0, e->frameCount, e->frameIndex, r, false);
            break;
        case Kind::Button: {
            if (e->imageId) DrawImageId(dc, e->imageId, stateIndex, e->frameCount, 0, r, true);
            if (!e->text.empty()) {
                HGDIOBJ old = SelectObject(dc, GetFont(st.fontFaces, st.fontSize, st.bold, st.underline));
                SetTextColor(dc, ToColorRef(TextColour(st, stateIndex, 0x333333)));
                RECT box = r;
                ::DrawTextW(dc, e->text.c_str(), (int)e->text.size(), &box,
                            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
                SelectObject(dc, old);
            }
            break;
        }
        case Kind::Static: {
            if (e->imageId) DrawImageId(dc, e->imageId, stateIndex, e->frameCount, 0, r, false);
            // A static that has a caption colour for the hovered state is also underlined while
            // hovered, so it reads as a link.
            HGDIOBJ old = SelectObject(dc, GetFont(st.fontFaces, st.fontSize, st.bold, st.underline || (st.caption[1].set && stateIndex == 1)));
            SetTextColor(dc, ToColorRef(TextColour(st, stateIndex, 0x333333)));
            TEXTMETRICW tm{};
            GetTextMetricsW(dc, &tm);
            int lh = std::max<int>(1, tm.tmHeight + tm.tmExternalLeading);
            std::vector<Line> lines = WrapText(dc, e->text, r.right - r.left);
            int top = r.top;
            // Bit 4 centres the block vertically: two 16 pixel lines in a height of 100 start 34
            // pixels down. A block taller than the box starts above it and is cut evenly at both
            // ends.
            if (e->controlStyle & 4) top = r.top + ((r.bottom - r.top) - (int)lines.size() * lh) / 2;
            DrawLines(dc, e->text, lines, r, lh, top, e->controlStyle & 3);
            SelectObject(dc, old);
            break;
        }
        case Kind::Progress: {
            // The lower limit of 1 prevents a division by zero when the minimum and maximum are
            // equal.
            int span = std::max(1, e->maxValue - e->minValue);
            // On a bar 200 pixels wide with a range of 0 to 100, a value of 37 fills 74 pixels.
            int fill = r.left + (int)((long long)(r.right - r.left) * (e->value - e->minValue) / span);
            if (e->bkImageId) DrawImageId(dc, e->bkImageId, 0, 0, 0, r, false);
            RECT done{r.left, r.top, fill, r.bottom};
            if (fill > r.left) {
                if (e->foreImageId)
                    DrawImageId(dc, e->foreImageId, 0, 0, 0, done, false);
                else
                    FillColour(dc, done, st.block.set ? st.block.argb : st.caption[0].set ? st.caption[0].argb : 0xFF34CD5D);
                RegisteredImage light;
                if (e->lightImageId && LookupImage(e->lightImageId, &light)) {
                    auto bmp = LoadImageFile(light.path);
                    if (bmp) {
                        Frame f = PickFrame(*bmp, &light.decl, 0, 0, 0);
                        int lw = f.src.right - f.src.left;
                        // The light sits at the leading edge of the fill and is drawn only once
                        // the fill is as wide as the light itself; sooner, it would stick out past
                        // the bar's left end.
                        if (fill - r.left >= lw) DrawImageId(dc, e->lightImageId, 0, 0, 0, RECT{fill - lw, r.top, fill, r.bottom}, false);
                    }
                }
            }
            break;
        }
        case Kind::Text:
            if (st.border.set) FrameColour(dc, r, st.border.argb, st.borderWidth);
            DrawText(dc, e, st);
            break;
        default: break;
    }
    for (Element* c : e->children) DrawElement(dc, c, clip);
    RestoreDC(dc, saved);
}

// Draws the complete window into a memory bitmap and copies only the requested area to the target,
// so no half-drawn state is seen. This is why WM_ERASEBKGND can be answered without erasing.
void WindowCore::Paint(HDC target, const RECT& area) {
    RECT client{};
    GetClientRect(host, &client);
    int w = client.right, h = client.bottom;
    if (w <= 0 || h <= 0) return;
    void* px = nullptr;
    HBITMAP dib = CreateDib32(w, h, &px);
    if (!dib) return;
    HDC mem = CreateCompatibleDC(target);
    HGDIOBJ old = SelectObject(mem, dib);
    SetBkMode(mem, TRANSPARENT);
    Style ws = ThemeStyle(Kind::Window, window.theme);
    RECT all{0, 0, w, h};
    // The alpha is forced to full because nothing lies beneath the window's background: 0x80FFFFFF
    // is filled as 0xFFFFFFFF.
    FillColour(mem, all, ws.canvas.set ? ws.canvas.argb | 0xFF000000u : 0xFFFFFFFFu);
    if (!ws.canvasImage.empty()) {
        ImageDecl d;
        d.name = d.path = ws.canvasImage;
        LONG id = RegisterImage(d, layoutPath);
        DrawImageId(mem, id, 0, 0, 0, all, false);
    }
    if (ws.border.set) FrameColour(mem, all, ws.border.argb, ws.borderWidth);
    for (Element* e : children) DrawElement(mem, e, all);
    BitBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, mem, area.left, area.top, SRCCOPY);
    // The bitmap has to be selected out first, since GDI does not delete one that is still
    // selected into a DC.
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(dib);
}

// ----- input -----

LRESULT WindowCore::Handle(HWND h, UINT msg, WPARAM wp, LPARAM lp, bool* handled) {
    *handled = false;
    // Cases that set handled end the message here. Those that leave it false, including mouse
    // moves and button clicks, update the engine's state and then also reach the window's original
    // procedure.
    switch (msg) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            Paint(dc, ps.rcPaint);
            EndPaint(h, &ps);
            *handled = true;
            return 0;
        }
        case WM_PRINTCLIENT: {
            RECT c{};
            GetClientRect(h, &c);
            Paint(reinterpret_cast<HDC>(wp), c);
            *handled = true;
            return 0;
        }
        case WM_ERASEBKGND:
            *handled = true;
            return 1;
        case WM_NCCALCSIZE:
            // With wParam set, returning 0 and leaving the proposed rectangle alone makes it the
            // client area. The other form of the message goes to the default handling.
            if (ncMode == kDrawNonClientByEngine && wp) {
                *handled = true;
                return 0;  // the whole window is client area
            }
            break;
        case WM_NCPAINT:
            if (ncMode == kDrawNonClientByEngine) {
                *handled = true;
                return 0;
            }
            break;
        case WM_NCACTIVATE:
            if (ncMode == kDrawNonClientByEngine) {
                *handled = true;
                // The default handling would paint the system caption over the engine's drawing;
                // TRUE still lets the activation change go ahead.
                return TRUE;
            }
            break;
        case WM_NCHITTEST:
            if (ncMode == kDrawNonClientByEngine) {
                // The position comes in screen coordinates and can be negative on a monitor left
                // of or above the primary one, so the signed macros are needed.
                POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                ScreenToClient(h, &pt);
                *handled = true;
                return InCaption(pt) ? HTCAPTION : HTCLIENT;
            }
            break;
        case WM_MOUSEMOVE: {
            POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            if (dragText) {
                TextGeometry g = Measure(dragText, dragText->StyleNow());
                int trackH = (g.bar.bottom - g.bar.top) - (g.thumb.bottom - g.thumb.top);
                if (trackH > 0) {
                    // The scroll is computed from where the drag began, not from the last move, so
                    // rounding does not add up. With 188 pixels of free travel and a maxScroll of
                    // 500, moving 94 pixels scrolls by 250.
                    dragText->scroll = dragStartScroll + (int)((long long)(pt.y - dragStartY) * g.maxScroll / trackH);
                    ScrollBy(dragText, 0);
                }
                break;
            }
            Element* hit = HitTest(pt);
            if (hit && !hit->Enabled()) hit = nullptr;
            if (pressed) {
                // Moving off the pressed element only removes its pressed look; coming back
                // restores it, and the press lasts until the button is released or the capture is
                // lost.
                ULONG want = hit == pressed ? kStatePressed : 0;
                if ((pressed->state & kStatePressed) != want) {
                    pressed->state = (pressed->state & ~kStatePressed) | want;
                    pressed->Repaint(0);
                }
            }
            SetHover(hit);
            if (!tracking) {
                // Windows sends one WM_MOUSELEAVE for each request, so the flag is cleared there
                // and the next move asks again.
                TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, h, 0};
                tracking = TrackMouseEvent(&t) != FALSE;
            }
            break;
        }
        case WM_MOUSELEAVE:
            tracking = false;
            if (!pressed) SetHover(nullptr);
            break;
        case WM_LBUTTONDOWN:
        // Windows reports the second press of a quick pair as a double click. Treating it as an
        // ordinary press lets two fast clicks fire twice.
        case WM_LBUTTONDBLCLK: {
            POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            Element* hit = HitTest(pt);
            if (!hit || !hit->Enabled()) break;
            if (hit->kind == Kind::Text) {
                TextGeometry g = Measure(hit, hit->StyleNow());
                if (PtInRect(&g.bar, pt)) {
                    if (PtInRect(&g.thumb, pt)) {
                        dragText = hit;
                        dragStartY = pt.y;
                        dragStartScroll = hit->scroll;
                        SetCapture(h);
                    } else if (g.thumb.bottom > g.thumb.top) {
                        // A page is the view less one line, so that one line of context stays: a
                        // view of 300 with 16 pixel lines moves 284. It is at least one line even
                        // in a very low view.
                        int page = std::max<int>(hit->lineHeight, (g.view.bottom - g.view.top) - hit->lineHeight);
                        ScrollBy(hit, pt.y < g.thumb.top ? -page : page);
                    }
                    break;
                }
            }
            pressed = hit;
            hit->state |= kStatePressed;
            hit->Repaint(0);
            // With the capture, the release arrives even when the pointer has left the window.
            SetCapture(h);
            break;
        }
        case WM_LBUTTONUP: {
            POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            if (dragText) {
                dragText->Repaint(0);
                dragText = nullptr;
                if (GetCapture() == h) ReleaseCapture();
                break;
            }
            Element* was = pressed;
            if (!was) break;
            // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; that case
            // would otherwise find the press still pending and handle it a second time.
            pressed = nullptr;
            was->state &= ~kStatePressed;
            was->Repaint(0);
            if (GetCapture() == h) ReleaseCapture();
            Element* hit = HitTest(pt);
            // A click needs press and release on the same element, still shown and enabled. Firing
            // comes last because the sink may destroy the window.
            if (hit == was && was->Shown() && was->Enabled()) Fire(was);
            break;
        }
        case WM_CAPTURECHANGED:
            // lParam is the window gaining the capture. If that is another one, the press or drag
            // is abandoned without an event, since the release may never arrive here.
            if (reinterpret_cast<HWND>(lp) != h) {
                if (pressed) {
                    pressed->state &= ~kStatePressed;
                    pressed->Repaint(0);
                }
                pressed = nullptr;
                dragText = nullptr;
            }
            break;
        case WM_MOUSEWHEEL: {
            POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            ScreenToClient(h, &pt);
            Element* target = nullptr;
            // Climbs from the element under the pointer to the top without stopping at a match, so
            // the outermost text element on the path takes the wheel. If there is none, the first
            // shown text element in layout order does.
            for (Element* e = HitTest(pt); e; e = e->parent)
                if (e->kind == Kind::Text) target = e;
            if (!target)  // the window's only scrolling element takes the wheel
                Walk(children, [&](Element* e) {
                    if (!target && e->kind == Kind::Text && e->Shown()) target = e;
                });
            if (target && target->Enabled()) {
                int notches = GET_WHEEL_DELTA_WPARAM(wp);
                // One notch scrolls three lines: 120 with 16 pixel lines gives -48, which is
                // upwards. Finer wheels work too, as a delta of 40 moves 16 pixels.
                ScrollBy(target, -MulDiv(notches, 3 * target->lineHeight, WHEEL_DELTA));
                *handled = true;
                return 0;
            }
            break;
        }
        case WM_SETCURSOR:
            if (LOWORD(lp) == HTCLIENT && hover && hover->cursor) {
                SetCursor(hover->cursor);
                *handled = true;
                return TRUE;
            }
            break;
        case WM_TIMER:
            // Timers outside the engine's range belong to the window and pass on to its own
            // procedure.
            if (wp >= kTimerBase && wp <= kTimerBase + 0xFFFF) {
                LONG low = (LONG)(wp - kTimerBase);
                Walk(children, [low](Element* e) {
                    if (e->kind == Kind::Picture && (e->id & 0xFFFF) == low && e->frameCount > 1) {
                        // Wraps round to the start: with four frames, index 3 is followed by 0.
                        e->frameIndex = (e->frameIndex + 1) % e->frameCount;
                        e->Repaint(0);
                    }
                });
                *handled = true;
                return 0;
            }
            break;
        default:
            break;
    }
    return 0;
}

#ifdef ZEQ_TEST_BUILD
UINT DumpMessage() {
    // Windows gives every process that registers the same string the same number, so a test in
    // another process can send this message.
    static UINT m = RegisterWindowMessageW(L"vistels.dump_tree");
    return m;
}
#endif

LRESULT CALLBACK SubclassProc(HWND h, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR data) {
    WindowCore* core = reinterpret_cast<WindowCore*>(data);
    if (msg == WM_NCDESTROY) {
        // The rest of the chain runs first because Detach removes this subclass and may delete the
        // core, which must not be used after it.
        LRESULT r = DefSubclassProc(h, msg, wp, lp);
        core->Detach();
        return r;
    }
#ifdef ZEQ_TEST_BUILD
    if (msg == DumpMessage()) {
        std::string text = core->Dump();
        // The size includes the terminating zero. The text only has to live until SendMessageW
        // returns, as the receiver gets the data during that call.
        COPYDATASTRUCT cds{0x5654444D, (DWORD)text.size() + 1, const_cast<char*>(text.c_str())};
        HWND reply = reinterpret_cast<HWND>(wp);
        if (!IsWindow(reply)) return 0;
        SendMessageW(reply, WM_COPYDATA, reinterpret_cast<WPARAM>(h), reinterpret_cast<LPARAM>(&cds));
        return 1;
    }
#endif
    // A sink may destroy the window inside an event: the core stays alive
    // for this call, and the original procedure is only reached while the
    // window still exists.
    core->AddRef();
    bool handled = false;
    LRESULT r = core->Handle(h, msg, wp, lp, &handled);
    // Read while the extra reference is still held, because the next line may delete the core.
    bool alive = core->host == h;
    core->Release();
    if (handled) return r;
    if (!alive || !IsWindow(h)) return 0;
    return DefSubclassProc(h, msg, wp, lp);
}

#ifdef ZEQ_TEST_BUILD
std::string Escape(const std::string& s) {
    // Line breaks in an element's text would split its line in the dump. The backslash itself is
    // doubled so that a real "\n" in the text can be told from an escaped one.
    std::string o;
    for (char c : s) {
        if (c == '\\') o += "\\\\";
        else if (c == '\n') o += "\\n";
        else if (c == '\r') o += "\\r";
        else if (c == '\t') o += "\\t";
        else o += c;
    }
    return o;
}

std::string BoundText(const RECT& r) {
    // Four values of up to 11 characters, three commas and the terminating zero need 48 bytes.
    char b[64];
    snprintf(b, sizeof b, "%ld,%ld,%ld,%ld", (long)r.left, (long)r.top, (long)r.right, (long)r.bottom);
    return b;
}

void DumpList(const std::vector<Element*>& list, int depth, std::string* out) {
    for (Element* e : list) {
        char head[256];
        RegisteredImage img;
        std::string image = "-";
        if (e->imageId && LookupImage(e->imageId, &img)) image = WideToUtf8(img.decl.name);
        // For a text element the value column shows the scroll position, which has no column of
        // its own.
        int value = e->kind == Kind::Text ? e->scroll : e->value;
        snprintf(head, sizeof head, "%*s%s id=%ld bound=%s visible=%d shown=%d enabled=%d state=%lu value=%d image=",
                 depth * 2, "", WideToUtf8(KindName(e->kind)).c_str(), (long)e->id, BoundText(e->bound).c_str(),
                 e->OwnVisible() ? 1 : 0, e->Shown() ? 1 : 0, e->Enabled() ? 1 : 0, (unsigned long)e->state, value);
        std::wstring theme = e->kind == Kind::Text && !e->textStyle.empty() ? e->textStyle : e->theme;
        *out += head + image + " theme=" + WideToUtf8(theme) + " text=" + Escape(WideToUtf8(e->text)) + "\n";
        DumpList(e->children, depth + 1, out);
    }
}

std::string WindowCore::Dump() const {
    // This bound is in unscaled layout units, while the elements below are listed in scaled
    // pixels.
    std::string out = "window bound=" + BoundText(window.bound) + "\n";
    DumpList(children, 1, &out);
    return out;
}
#endif

// ---------- engine-wide objects ----------

class ThemeManager : public Imoduletheme_manager, public Itheme_manager {
public:
    VT_STATIC_UNKNOWN
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Imoduletheme_manager))
            return Hand(static_cast<Imoduletheme_manager*>(this), out);
        if (IsEqualIID(iid, IID_Itheme_manager)) return Hand(static_cast<Itheme_manager*>(this), out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE load_module_theme(const wchar_t* path) override {
        if (!path || !*path) return E_INVALIDARG;
        Bytes bytes;
        if (!Vfs::Get().Read(path, &bytes)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        // Loading goes into a local theme first, so a file that cannot be parsed leaves the
        // current theme in force. Reading and parsing also stay outside the lock, and open windows
        // show the new theme at their next paint.
        Theme t;
        if (!t.Load(bytes.data(), bytes.size(), nullptr)) return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
        StateLock g;
        State().theme = t;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE load_module_ui(const wchar_t* path) override {
        if (!path || !*path) return E_INVALIDARG;
        return Vfs::Get().MountPackage(path);
    }
    HRESULT STDMETHODCALLTYPE create_theme(REFIID iid, LONG siteType, const wchar_t* style, IUnknown** theme) override {
        if (!theme) return E_POINTER;
        *theme = nullptr;
        if (!IsEqualIID(iid, IID_Itext_theme)) return E_NOINTERFACE;
        if (siteType != st_text || !style) return E_INVALIDARG;
        {
            StateLock g;
            // The style must exist now, so a wrong name fails here and not at drawing. Only the
            // name is kept, so a theme loaded later decides how it looks.
            if (!State().theme.Find(L"text", style)) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        }
        *theme = new TextTheme(style);
        return S_OK;
    }
};

ThemeManager g_themeManager;

class ResourceManager : public Iresource_mgr {
public:
    VT_STATIC_UNKNOWN
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Iresource_mgr)) return Hand(this, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE add_builder(HWND window, Ires_builder* builder) override {
        if (!builder) return E_INVALIDARG;
        // Builders of windows that are gone are dropped here.
        for (auto it = builders_.begin(); it != builders_.end();) {
            // An earlier builder for the same window is replaced, so a window has at most one. A
            // null window is never taken for a dead one, but a new builder with a null window
            // replaces the old one.
            if ((it->first && !IsWindow(it->first)) || it->first == window) {
                it->second->Release();
                it = builders_.erase(it);
            } else {
                ++it;
            }
        }
        builder->AddRef();
        builders_.emplace_back(window, builder);
        return S_OK;
    }

private:
    std::vector<std::pair<HWND, Ires_builder*>> builders_;
};

ResourceManager g_resourceManager;

class Factory final : public Ifactory {
public:
    VT_COUNTED_UNKNOWN
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Ifactory)) return Hand(this, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE get_resource_mgr(Iresource_mgr** m) override {
        if (!m) return E_POINTER;
        return Hand(static_cast<Iresource_mgr*>(&g_resourceManager), reinterpret_cast<void**>(m));
    }
    HRESULT STDMETHODCALLTYPE get_theme_mgr(IUnknown** m) override {
        if (!m) return E_POINTER;
        return Hand(static_cast<Imoduletheme_manager*>(&g_themeManager), reinterpret_cast<void**>(m));
    }
};

// The failure codes differ: a null or empty path is E_INVALIDARG, an unreadable file
// ERROR_FILE_NOT_FOUND and one that does not parse ERROR_BAD_FORMAT. set_config and load_config
// pass them on unchanged.
HRESULT ReadLayout(const wchar_t* path, LayoutDoc* doc) {
    if (!path || !*path) return E_INVALIDARG;
    Bytes bytes;
    if (!Vfs::Get().Read(path, &bytes)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (!ParseLayout(bytes.data(), bytes.size(), doc, nullptr)) return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    return S_OK;
}

class Builder final : public Ibuilder {
public:
    VT_COUNTED_UNKNOWN
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Ibuilder)) return Hand(this, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE load_config(const wchar_t* layoutPath, HWND host, Iwindow_site* parent,
                                          Iwindow_site** site) override {
        if (!site) return E_POINTER;
        *site = nullptr;
        if (parent) return E_NOTIMPL;  // nested window sites are not built
        if (!host || !IsWindow(host)) return E_INVALIDARG;
        LayoutDoc doc;
        // The layout is read before the window's earlier content is dropped, so a failed load
        // leaves what the window already shows.
        HRESULT hr = ReadLayout(layoutPath, &doc);
        if (FAILED(hr)) return hr;
        // A window loaded a second time drops its earlier content.
        if (auto* old = static_cast<WindowCore*>(GetPropW(host, kSiteProp))) old->Detach();
        auto* core = new WindowCore;
        // The full path is stored because images are resolved against it again while painting,
        // when the current directory may have changed.
        core->Build(doc, FullPath(layoutPath));
        core->Attach(host);
        *site = core;  // the creation reference goes to the caller
        return S_OK;
    }
};

class ResBuilder final : public Ires_builder {
public:
    VT_COUNTED_UNKNOWN
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_Ires_builder)) return Hand(this, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE set_config(IUnknown* node, const wchar_t* layoutPath) override {
        if (node) return E_NOTIMPL;
        LayoutDoc doc;
        HRESULT hr = ReadLayout(layoutPath, &doc);
        if (FAILED(hr)) return hr;
        // The old names are dropped only after the new layout has parsed, so a failed call keeps
        // the earlier mapping.
        ids_.clear();
        std::wstring full = FullPath(layoutPath);
        for (const ImageDecl& d : doc.images) ids_.emplace_back(d.name, RegisterImage(d, full));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE set_resource_instance(const wchar_t* modulePath) override {
        if (!modulePath) return E_INVALIDARG;
        module_ = modulePath;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE convert_IDI2resID(const wchar_t* name, LONG* id) override {
        if (!id) return E_POINTER;
        *id = 0;
        if (!name) return E_INVALIDARG;
        // Names match without regard to case and the first one wins. A miss leaves id at 0, which
        // is also the value for no image.
        for (const auto& p : ids_)
            if (_wcsicmp(p.first.c_str(), name) == 0) {
                *id = p.second;
                return S_OK;
            }
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }

private:
    std::vector<std::pair<std::wstring, LONG>> ids_;
    std::wstring module_;
};

using Creator = HRESULT (*)(REFIID, void**);
template <class T>
HRESULT Create(REFIID iid, void** out) {
    T* object = new T;
    HRESULT hr = object->QueryInterface(iid, out);
    // Drops the creation reference. After a successful query the caller's reference remains; after
    // a failed one this call frees the object, so nothing leaks on an unsupported interface.
    object->Release();
    return hr;
}

// One class serves all three class ids; the creator function it is given decides what is made. The
// instances are static objects, so their reference counts are constants.
class ClassFactory : public IClassFactory {
public:
    explicit ClassFactory(Creator c) : create_(c) {}
    VT_STATIC_UNKNOWN
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) return Hand(this, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    Creator create_;
};

ClassFactory g_factoryClass(Create<Factory>), g_builderClass(Create<Builder>), g_resBuilderClass(Create<ResBuilder>);

class MainThreadClubImpl : public Imain_thread_club {
public:
    HRESULT STDMETHODCALLTYPE init() override {
        StartImaging();
        return S_OK;
    }
};

MainThreadClubImpl g_club;

}  // namespace

// An unknown class id gives CLASS_E_CLASSNOTAVAILABLE; a known class that lacks the requested
// interface gives E_NOINTERFACE. In both cases out is null.
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ClassFactory* f = nullptr;
    if (IsEqualCLSID(clsid, CLSID_factory)) f = &g_factoryClass;
    else if (IsEqualCLSID(clsid, CLSID_builder)) f = &g_builderClass;
    else if (IsEqualCLSID(clsid, CLSID_res_builder)) f = &g_resBuilderClass;
    if (!f) return CLASS_E_CLASSNOTAVAILABLE;
    return f->QueryInterface(iid, out);
}

Imain_thread_club* MainThreadClub() { return &g_club; }

// Takes effect for layouts built afterwards, since element bounds are scaled once during building.
void SetDpiFlag(int flag) { SetDpiScaling(flag != 0); }

#ifdef ZEQ_TEST_BUILD
// Works only in the process that owns the window, because the property holds a plain pointer to
// the core. It returns false when no layout is attached, and then leaves out as it was.
bool DumpTree(HWND host, std::string* out) {
    auto* core = host ? static_cast<WindowCore*>(GetPropW(host, kSiteProp)) : nullptr;
    if (!core) return false;
    *out = core->Dump();
    return true;
}
#endif

}  // namespace vistels
