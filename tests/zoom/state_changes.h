// Named changes of the viewer's state, for tables of cases in which a command
// must refuse to act.
#pragma once

#include <functional>
#include <vector>

#include "state.h"

namespace qttest {

struct StateChange {
    const char* name;
    std::function<void(qt::ViewerState&)> set;
};

// The states in which the main window's guarded commands do nothing.
inline std::vector<StateChange> GuardRefusals() {
    return {
        {"no clip", [](qt::ViewerState& s) { s.window.AviLoaded = false; }},
        {"drawing", [](qt::ViewerState& s) { s.area.DrawingSearchArea = true; }},
        {"forward search", [](qt::ViewerState& s) { s.form.SearchingForward = true; }},
        {"backward search", [](qt::ViewerState& s) { s.form.SearchingBackward = true; }},
    };
}

}  // namespace qttest
