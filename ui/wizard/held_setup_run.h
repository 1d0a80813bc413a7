// The setup run the install page holds back while its quit box is open.
// A download that finishes behind the box, or the carried offline package
// that is chosen behind it, waits here with the road it came by; staying
// in the box resumes that road (the offline package is not looked for at
// the download's save path), quitting drops it.
#pragma once

class CHeldSetupRun {
public:
    enum class Route { None, Downloaded, Offline };

    // A second hold replaces the first: only the last finished road runs.
    void Hold(Route route) { held_ = route; }
    bool IsHeld() const { return held_ != Route::None; }
    // The held road, now no longer held; None when nothing was.
    Route Take();
    void Drop() { held_ = Route::None; }

private:
    Route held_ = Route::None;
};
