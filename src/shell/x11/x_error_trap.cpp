/*
 * Keeps a list of connections with their error counts, which the installed handler updates and
 * errors_of reads. The first connection trapped installs that handler and the last one released
 * removes it. The list has no lock, so calls must not overlap.
 */
#include "shell/x11/x_error_trap.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace pelora::shell {
namespace {

struct ErrorTrap {
    std::vector<std::pair<Display*, unsigned long>> displays;  // our connections, error counts
    XErrorHandler previous = nullptr;
};
ErrorTrap error_trap;

int count_x_error(Display* display, XErrorEvent* event) {
    for (auto& [ours, errors] : error_trap.displays)
        if (ours == display) {
            ++errors;
            return 0;
        }
    return error_trap.previous != nullptr ? error_trap.previous(display, event) : 0;
}

}  // namespace

void trap_errors_of(Display* display) {
    // Installing again for a second connection would save count_x_error as its own predecessor,
    // and a foreign error would recurse endlessly.
    if (error_trap.displays.empty()) error_trap.previous = XSetErrorHandler(count_x_error);
    error_trap.displays.emplace_back(display, 0);
}

void release_error_trap(Display* display) {
    std::erase_if(error_trap.displays, [display](const auto& d) { return d.first == display; });
    if (!error_trap.displays.empty()) return;
    // Xlib reveals the current handler only by replacing it.
    XErrorHandler current = XSetErrorHandler(error_trap.previous);
    if (current != count_x_error) XSetErrorHandler(current);  // someone replaced ours: keep theirs
    error_trap.previous = nullptr;
}

unsigned long errors_of(Display* display) {
    XSync(display, False);
    for (const auto& [ours, errors] : error_trap.displays)
        if (ours == display) return errors;
    return 0;
}

}  // namespace pelora::shell
