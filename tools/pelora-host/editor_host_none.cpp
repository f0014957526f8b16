// Builds without an editor host (Windows for now): --editor is refused with the reason, and the
// rest of pelora-host works as elsewhere.
#include "tools/pelora-host/editor_host.hpp"

namespace pelora::host {

struct EditorHost::State {};

std::unique_ptr<EditorHost> EditorHost::open(vst3::IEditController&, std::string& error) {
    error = "this build of pelora-host has no editor window";
    return nullptr;
}

EditorHost::EditorHost(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
EditorHost::~EditorHost() = default;

void EditorHost::run(const std::function<bool()>&) {}

}  // namespace pelora::host
