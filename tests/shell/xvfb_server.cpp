// Every test process of the editor's X tests runs its own Xvfb: it picks a free display itself
// (-displayfd), so parallel runs never meet, and it ends with the process (PR_SET_PDEATHSIG)
// even when a test crashes. Tests never touch a developer's real display. -noreset: an X server
// resets when its last client leaves, and connections made during the reset fail or hang; a
// desktop's server always has the host's own connection, our tests often have none for a moment.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
// After gtest: X11 defines None, which gtest also names.
#include <GL/glx.h>
#include <X11/Xlib.h>

#include "eventually.hpp"

namespace {

class XvfbServer : public testing::Environment {
  public:
    void SetUp() override {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(pipe_fds[0]);
            const std::string fd = std::to_string(pipe_fds[1]);
            // Room for an editor at twice its size (720 x 480) and more.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipe_fds[1]);
        std::string number;
        char c = 0;
        while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipe_fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start (install Debian's xvfb)";
        setenv("DISPLAY", (":" + number).c_str(), 1);
        keep_gl_driver_loaded();
    }
    // SIGTERM, and SIGKILL if the server has not ended within a few seconds: a test run on a
    // busy machine once hung here after its last test had passed.
    void TearDown() override {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        const bool ended = pelora::testing::eventually(
            [&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, std::chrono::seconds(5));
        if (ended) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

  private:
    // Mesa unloads its driver when the last display that used GLX closes, and each editor
    // window closes its own. One connection held open for the whole run keeps the driver
    // mapped, so that the leak checker can still name the driver's one-time allocations at exit.
    static void keep_gl_driver_loaded() {
        static Display* const display = XOpenDisplay(nullptr);
        if (display == nullptr) return;
        int count = 0;
        if (GLXFBConfig* configs = glXGetFBConfigs(display, DefaultScreen(display), &count))
            XFree(configs);
    }

    pid_t pid_ = -1;
};

[[maybe_unused]] testing::Environment* const xvfb =
    testing::AddGlobalTestEnvironment(new XvfbServer);

}  // namespace

// The leak checker's view of what is not ours: the GL driver and the X libraries allocate once
// per process and never free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:swrast_dri.so\nleak:libGLX_mesa.so\nleak:libLLVM\nleak:libX11.so\n"
           "leak:libglapi.so\n";
}
