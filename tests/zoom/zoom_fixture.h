// The main window with a 640 x 480 clip of ten frames open, and named changes
// of the viewer's state for tables of cases in which a command must refuse.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "state.h"
#include "window_fixture.h"

namespace quarrow_test {

struct StateChange {
    const char* name;
    std::function<void(quarrow::ViewerState&)> set;
};

// The states in which the main window's guarded commands do nothing.
inline std::vector<StateChange> GuardRefusals() {
    return {
        {"no clip", [](quarrow::ViewerState& s) { s.window.AviLoaded = false; }},
        {"drawing", [](quarrow::ViewerState& s) { s.area.DrawingSearchArea = true; }},
        {"forward search", [](quarrow::ViewerState& s) { s.form.SearchingForward = true; }},
        {"backward search", [](quarrow::ViewerState& s) { s.form.SearchingBackward = true; }},
    };
}

class OpenClipTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        open(makeClip(clip, 10));
        ASSERT_TRUE(st().window.AviLoaded);
    }
    bool playing() { return !form->imgCplay.visible(); }

    const std::string clip = "ten.kvr";
};

}  // namespace quarrow_test
