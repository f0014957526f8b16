// The editor's view held as a host holds it: released, not deleted, when the holder goes.
#pragma once

#include <memory>

#include "framework/editor_view.hpp"

namespace pelora::testing_host {

struct ViewRelease {
    void operator()(framework::EditorView* view) const { view->release(); }
};
using ViewPtr = std::unique_ptr<framework::EditorView, ViewRelease>;

}  // namespace pelora::testing_host
