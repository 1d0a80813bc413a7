#include "held_setup_run.h"

CHeldSetupRun::Route CHeldSetupRun::Take() {
    Route route = held_;
    held_ = Route::None;
    return route;
}
