#include "instance/bridge_thread_setup.hpp"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <pthread.h>
#include <pthread/qos.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <string>

namespace pelora {
namespace {

void name_this_thread(const char* name) noexcept {
#if defined(_WIN32)
    // Windows 10 1607 and later only, so looked up rather than imported (no link to a function the
    // loader might not find). The name is ASCII.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    for (const wchar_t* library : {L"kernel32.dll", L"kernelbase.dll"}) {
        const HMODULE module = ::GetModuleHandleW(library);
        if (module == nullptr) continue;
        const auto set_description = reinterpret_cast<SetDescription>(
            reinterpret_cast<void (*)()>(::GetProcAddress(module, "SetThreadDescription")));
        if (set_description == nullptr) continue;
        const std::wstring wide(name, name + std::char_traits<char>::length(name));
        static_cast<void>(set_description(::GetCurrentThread(), wide.c_str()));
        return;
    }
#elif defined(__APPLE__)
    pthread_setname_np(name);
#else
    pthread_setname_np(pthread_self(), name);
#endif
}

void schedule_ahead_of_ordinary_work() noexcept {
#if defined(_WIN32)
    static_cast<void>(::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
#elif defined(__APPLE__)
    static_cast<void>(pthread_set_qos_class_self_np(QOS_CLASS_USER_INTERACTIVE, 0));
#else
    // On Linux a thread is a process to setpriority: this sets the calling thread's nice alone.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0 || current <= BRIDGE_THREAD_NICE) return;
    if (::setpriority(PRIO_PROCESS, thread, BRIDGE_THREAD_NICE) == 0) return;
    // Without CAP_SYS_NICE, RLIMIT_NICE's soft limit n allows nice values down to 20 - n.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NICE, &limit) != 0) return;
    const long lowest =
        limit.rlim_cur == RLIM_INFINITY ? -20 : 20 - static_cast<long>(limit.rlim_cur);
    if (lowest < current)
        static_cast<void>(::setpriority(PRIO_PROCESS, thread, static_cast<int>(lowest)));
#endif
}

}  // namespace

void set_up_bridge_thread(const char* name) noexcept {
    name_this_thread(name);
    schedule_ahead_of_ordinary_work();
}

}  // namespace pelora
