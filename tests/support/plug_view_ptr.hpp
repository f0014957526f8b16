// The editor's view held as a host holds it: released, not deleted, when the holder goes.
#pragma once

#include <memory>

#include "framework/plug_view.hpp"

namespace pelora::testing_host {

struct ViewRelease {
    void operator()(framework::PlugView* view) const { view->release(); }
};
using ViewPtr = std::unique_ptr<framework::PlugView, ViewRelease>;

}  // namespace pelora::testing_host
